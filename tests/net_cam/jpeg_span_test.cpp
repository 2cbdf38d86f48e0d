// The byte-level JPEG helpers: the first complete span, the start-marker check,
// and the resumable scanner agreeing with a fresh search however data arrives.
#include <gtest/gtest.h>

#include <random>

#include "net_cam/jpeg_span.h"

namespace glimmet::net_cam {
namespace {

std::string b(std::initializer_list<int> bytes) {
  std::string s;
  for (int v : bytes) s.push_back(static_cast<char>(v));
  return s;
}

TEST(JpegSpan, FindsFirstCompleteSpan) {
  struct Case {
    std::string input;
    std::optional<std::string> span;
  } cases[] = {
      {"", std::nullopt},
      {b({0xFF, 0xD8, 1, 2}), std::nullopt},                            // no end
      {b({1, 0xFF, 0xD9, 0xFF}), std::nullopt},                         // end, no start
      {b({0xFF, 0xD9, 0xFF, 0xD8, 7, 0xFF, 0xD9}), b({0xFF, 0xD8, 7, 0xFF, 0xD9})},  // an end before the start is skipped
      {"--part\r\n\r\n" + b({0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8, 5, 0xFF, 0xD9}), b({0xFF, 0xD8, 0xFF, 0xD9})},
      {b({0xFF, 0xD8, 0xD9, 0xFF, 0xFF, 0xD9, 9}), b({0xFF, 0xD8, 0xD9, 0xFF, 0xFF, 0xD9})},
  };
  for (const auto& c : cases) EXPECT_EQ(find_jpeg_span(c.input), c.span) << testing::PrintToString(c.input);
}

TEST(JpegSpan, CheckJpegAcceptsByStartMarkerOnly) {
  EXPECT_EQ(check_jpeg(b({0xFF, 0xD8, 0xFF, 0xD9})), b({0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_EQ(check_jpeg(b({0xFF, 0xD8, 0, 0, 0})), b({0xFF, 0xD8, 0, 0, 0}));
  for (const std::string& bad : {b({0xFF, 0xD8, 0xFF}), b({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A}), std::string()})
    EXPECT_EQ(check_jpeg(bad).error(), "the source did not return a JPEG frame");
}

TEST(JpegSpan, ScannerResumedOverGrowingBodyFindsTheSameSpan) {
  std::mt19937 random(42);
  for (int round = 0; round < 400; ++round) {
    // Bodies rich in FF, D8 and D9 so that markers fall across chunk edges.
    std::string body;
    std::size_t length = random() % 64;
    const int alphabet[] = {0xFF, 0xD8, 0xD9, 0x00, 0x41};
    for (std::size_t i = 0; i < length; ++i) body.push_back(static_cast<char>(alphabet[random() % 5]));
    auto expected = find_jpeg_span(body);

    JpegScanner scanner;
    std::optional<JpegScanner::Span> found;
    for (std::size_t seen = 0; seen < body.size() && !found;) {
      seen = std::min(body.size(), seen + 1 + random() % 4);
      found = scanner.scan(std::string_view(body).substr(0, seen));
    }
    ASSERT_EQ(found.has_value(), expected.has_value()) << testing::PrintToString(body);
    if (found) {
      EXPECT_EQ(body.substr(found->begin, found->end - found->begin), *expected);
    }
  }
}

}  // namespace
}  // namespace glimmet::net_cam
