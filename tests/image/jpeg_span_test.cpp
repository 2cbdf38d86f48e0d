// Cutting JPEG frames out of bytes: segments walked by their lengths, the
// cases that hold no image, files other programs wrote, the frame check, the
// standard Huffman tables, and the resumable scanner agreeing with one scan
// however the data arrives.
#include <gtest/gtest.h>

#include <random>

#include "image/huffman_tables.h"
#include "image/jpeg_span.h"
#include "support/jpeg_forms.h"
#include "support/tiny_jpeg.h"

namespace glimmet::image {
namespace {

using test::tiny_jpeg;

std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes) s.push_back(static_cast<char>(v));
  return s;
}

// Where `marker` (FF and its code) first is in `jpeg`.
std::size_t at(const std::string& jpeg, int code) { return jpeg.find(b({0xFF, code})); }

// The tiny image with its two DHT segments (FF C4) taken out.
std::string without_tables(const std::string& jpeg) {
  return jpeg.substr(0, at(jpeg, 0xC4)) + jpeg.substr(at(jpeg, 0xDA));
}

TEST(FindJpegSpan, WalksSegmentsAndDataToTheEndOfTheImage) {
  const std::string T = tiny_jpeg();
  const std::size_t data = at(T, 0xDA) + 10;  // after the scan header
  std::string sof_twice = T.substr(0, at(T, 0xC4)) + T.substr(at(T, 0xC0), 13) + T.substr(at(T, 0xC4));
  std::string unusual = T.substr(0, data) + b({0x3F, 0xFF, 0x00, 0xFF, 0xD3, 0xFF, 0xFF, 0xFF, 0xD9});
  unusual.insert(at(unusual, 0xC0), "\xFF\xFF");
  struct Case {
    const char* what;
    std::string input;
    std::optional<std::string> frame;
  } cases[] = {
      {"nothing", "", std::nullopt},
      {"one image", T, T},
      {"bytes around it", "--part\r\n\r\n" + T + "tail\xFF\xD8", T},
      {"an end before the start", b({0xFF, 0xD9}) + T, T},
      {"no end yet", T.substr(0, T.size() - 1), std::nullopt},
      {"no image between start and end", b({0xFF, 0xD8, 0xFF, 0xD9}), std::nullopt},
      {"... and an image after them", b({0xFF, 0xD8, 0xFF, 0xD9}) + T, T},
      {"an image inside a comment is part of it", tiny_jpeg(T + "\xFF\xD9"), tiny_jpeg(T + "\xFF\xD9")},
      {"cut short in its data, then the next", T.substr(0, data) + T, T},
      {"cut short in a segment, then the next", T.substr(0, at(T, 0xC0) + 5) + T, std::nullopt},
      {"no marker where one must be", b({0xFF, 0xD8, 'x', 0xFF, 0xD9}) + T, T},
      {"FF 00 between segments", b({0xFF, 0xD8, 0xFF, 0x00}) + T, T},
      {"a segment length below 2", b({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}) + T, T},
      {"a scan before the frame header", T.substr(0, at(T, 0xC0)) + T.substr(at(T, 0xC4)), std::nullopt},
      {"two frame headers", sof_twice, std::nullopt},
      {"fill bytes, stuffing and a restart", unusual, unusual},
      {"a marker's code where its FF must be", b({0xFF, 0xD8, 0xD9, 0xFF, 0xFF, 0xD9, 9}), std::nullopt},
      {"zeros", std::string(1000, '\0'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_jpeg_span(c.input), c.frame) << c.what;
}

TEST(FindJpegSpan, SaysWhereMissingHuffmanTablesGo) {
  const std::string T = tiny_jpeg();
  EXPECT_EQ(find_jpeg(T), (Span{0, T.size(), std::nullopt}));

  std::string bare = "xx" + without_tables(T);
  EXPECT_EQ(find_jpeg(bare), (Span{2, bare.size(), at(bare, 0xDA)}));
  EXPECT_EQ(find_jpeg_span(bare), T.substr(0, at(T, 0xC4)) + std::string(standard_huffman_tables()) +
                                      T.substr(at(T, 0xDA)));

  // Arithmetic coding (SOF9) has no Huffman tables to miss.
  std::string arithmetic = without_tables(T);
  arithmetic[at(arithmetic, 0xC0) + 1] = char(0xC9);
  EXPECT_EQ(find_jpeg(arithmetic), (Span{0, arithmetic.size(), std::nullopt}));
}

TEST(FindJpegSpan, FilesOfOtherProgramsComeOutWhole) {
  for (const auto& form : test::jpeg_forms()) {
    EXPECT_EQ(find_jpeg_span(form.bytes), form.frame) << form.name;
    EXPECT_EQ(check_jpeg(form.bytes), form.frame) << form.name;
    // The files that show why a frame is not cut at its first FF D9.
    if (form.end_marker_inside) {
      EXPECT_LT(form.bytes.find(b({0xFF, 0xD9})) + 2, form.frame.size()) << form.name;
    }
  }
}

// Also what a webcam's MJPEG buffer becomes: the image, without the padding
// drivers leave behind it.
TEST(CheckJpeg, AcceptsACompleteImageAtTheStartOnly) {
  const std::string T = tiny_jpeg();
  struct Case {
    const char* what;
    std::string input;
    Result<std::string> frame;
  } cases[] = {
      {"an image", T, T},
      {"an image and padding", T + std::string(100, '\0'), T},
      {"an image and junk holding FF D9", T + b({7, 0xFF, 0xD9, 9}), T},
      {"an image without tables", without_tables(T), *find_jpeg_span(without_tables(T))},
      {"bytes before it", "x" + T, fail("the source did not return a JPEG frame")},
      {"start and end only", b({0xFF, 0xD8, 0xFF, 0xD9}), fail("the source did not return a JPEG frame")},
      {"three bytes", b({0xFF, 0xD8, 0xFF}), fail("the source did not return a JPEG frame")},
      {"start marker then zeros", b({0xFF, 0xD8, 0, 0, 0}), fail("the source did not return a JPEG frame")},
      {"cut short", T.substr(0, T.size() - 2), fail("the source did not return a JPEG frame")},
      {"broken, then an image", b({0xFF, 0xD8, 'x'}) + T, fail("the source did not return a JPEG frame")},
      {"a PNG", b({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}), fail("the source did not return a JPEG frame")},
      {"zeros", std::string(10, '\0'), fail("the source did not return a JPEG frame")},
      {"nothing", "", fail("the source did not return a JPEG frame")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_jpeg(c.input), c.frame) << c.what;
    EXPECT_EQ(jpeg_at_start(c.input), c.frame ? std::optional(*c.frame) : std::nullopt) << c.what;
  }
}

// The tables cjpeg writes are the standard ones, one DHT segment per table.
TEST(StandardHuffmanTables, AreTheTablesOfTheStandardAsLibjpegWritesThem) {
  std::string plain(test::jpeg_file("plain.jpg"));
  EXPECT_EQ(standard_huffman_tables(), plain.substr(at(plain, 0xC4), at(plain, 0xDA) - at(plain, 0xC4)));
  // Luminance DC (T.81, table K.3): codes per length 0 1 5 1 1 1 1 1 1, values 0..11.
  EXPECT_EQ(standard_huffman_tables().substr(0, 33),
            b({0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,  //
               0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Each form cut at every point, and fed a byte at a time: the scanner finds
// the span one scan finds, as soon as its FF D9 has arrived.
TEST(JpegScanner, ResumedAtEverySplitFindsTheSameSpan) {
  std::vector<std::string> inputs = {tiny_jpeg(), "junk" + tiny_jpeg() + "junk"};
  for (const auto& form : test::jpeg_forms()) inputs.push_back(form.bytes);
  for (const std::string& input : inputs) {
    auto expected = find_jpeg(input);
    ASSERT_TRUE(expected);
    for (std::size_t split = 0; split <= input.size(); ++split) {
      JpegScanner scanner;
      auto early = scanner.scan(std::string_view(input).substr(0, split));
      if (split < expected->end) {
        EXPECT_FALSE(early) << split;
      }
      ASSERT_EQ(scanner.scan(input), expected) << split;
    }
    JpegScanner scanner;
    std::optional<Span> found;
    std::size_t seen = 0;
    while (!found && seen < input.size()) found = scanner.scan(std::string_view(input).substr(0, ++seen));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(seen, expected->end);
  }
}

TEST(JpegScanner, ResumedOverGrowingBodyFindsTheSameSpan) {
  std::mt19937 random(42);
  for (int round = 0; round < 400; ++round) {
    // Bodies rich in markers and short lengths, so that markers and segments
    // fall across chunk edges.
    std::string body;
    std::size_t length = random() % 64;
    const int alphabet[] = {0xFF, 0xD8, 0xD9, 0x00, 0x41, 0xDA, 0xC0, 0xC4, 0x02};
    for (std::size_t i = 0; i < length; ++i) body.push_back(static_cast<char>(alphabet[random() % 9]));
    auto expected = find_jpeg(body);

    JpegScanner scanner;
    std::optional<Span> found;
    for (std::size_t seen = 0; seen < body.size() && !found;) {
      seen = std::min(body.size(), seen + 1 + random() % 4);
      found = scanner.scan(std::string_view(body).substr(0, seen));
    }
    ASSERT_EQ(found, expected) << testing::PrintToString(body);
  }
}

}  // namespace
}  // namespace glimmet::image
