// Pictures sized for a model: the area average, the decoder's scale, the
// quality chosen, and the bounds on what a picture may make the decoder do.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "camera/decoded_jpeg.h"
#include "image/area_resize.h"
#include "image/jpeg_fit.h"
#include "support/frame_size.h"

namespace glimmet::image {
namespace {

using test::with_frame_size;

struct Source {
  std::uint32_t width = 64, height = 48;
  int components = 3;
  int quality = 90;
  bool progressive = false;
  bool many_scans = false;  // grey, every AC coefficient in a scan of its own, then refined: 127 scans
};

// Left half one colour, right half another, with a gradient in the blue (or
// grey) channel: enough structure to tell the halves and the channels apart.
std::string encode(const Source& s) {
  std::vector<std::uint8_t> pixels(std::size_t(s.width) * s.height * s.components);
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t(y) * s.width + x) * s.components];
      bool left = x < s.width / 2;
      if (s.components == 1) {
        p[0] = left ? 60 : 190;
      } else {
        p[0] = left ? 200 : 30;
        p[1] = left ? 40 : 160;
        p[2] = static_cast<std::uint8_t>(40 + 100 * y / s.height);
      }
    }
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);  // a test fixture: libjpeg's own exit is fine here
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = s.width;
  info.image_height = s.height;
  info.input_components = s.components;
  info.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&info);
  std::vector<jpeg_scan_info> scans;
  if (s.many_scans) {
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 0, 1});
    for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 1, 0});
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = &pixels[std::size_t(info.next_scanline) * s.width * s.components];
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

// Each output pixel is the mean of the source area it covers, a source pixel
// cut by an output pixel's edge counted by the part inside.
TEST(AreaResize, EachOutputPixelIsTheMeanOfTheAreaItCovers) {
  struct Case {
    const char* what;
    std::uint32_t in_w, in_h;
    int components;
    std::vector<std::uint8_t> in;
    std::uint32_t out_w, out_h;
    std::vector<std::uint8_t> out;
  };
  const Case cases[] = {
      {"halves", 4, 1, 1, {10, 20, 30, 40}, 2, 1, {15, 35}},
      {"thirds into halves: the middle pixel split", 3, 1, 1, {0, 90, 180}, 2, 1, {30, 150}},
      // [0, 2.5) and [2.5, 5): (0 + 50 + 100/2) / 2.5 and (100/2 + 150 + 200) / 2.5
      {"fifths into halves", 5, 1, 1, {0, 50, 100, 150, 200}, 2, 1, {40, 160}},
      {"rows, with the middle row split", 2, 3, 1, {0, 30, 60, 90, 120, 150}, 2, 2, {20, 50, 100, 130}},
      {"both axes at once", 3, 3, 1, {0, 0, 90, 0, 0, 90, 90, 90, 180}, 2, 2, {0, 60, 60, 120}},
      {"channels kept apart, half-way rounds up", 2, 1, 3, {255, 0, 10, 0, 0, 15}, 1, 1, {128, 0, 13}},
      {"the same size is the same picture", 2, 2, 1, {1, 2, 3, 4}, 2, 2, {1, 2, 3, 4}},
      {"to one pixel", 3, 2, 1, {6, 6, 6, 0, 0, 0}, 1, 1, {3}},
  };
  for (const Case& c : cases) {
    AreaResize resize(c.in_w, c.in_h, c.out_w, c.out_h, c.components);
    std::vector<std::uint8_t> out;
    std::size_t in_row = std::size_t(c.in_w) * c.components, out_row = std::size_t(c.out_w) * c.components;
    for (std::uint32_t y = 0; y < c.in_h; ++y)
      if (const std::uint8_t* done = resize.push(&c.in[y * in_row])) out.insert(out.end(), done, done + out_row);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// The longer side is exactly the limit and the aspect is kept; the decoder
// shrinks first by the largest of its fast scales that stays at or above the target.
TEST(FitJpeg, SizesExactlyAfterTheDecodersOwnScaling) {
  struct Case {
    const char* what;
    Source source;
    std::uint32_t max_side;
    std::uint32_t width, height, decoded_width, decoded_height;
  };
  const Case cases[] = {
      {"a model's side from 1920", {1920, 1080}, 1568, 1568, 882, 1920, 1080},
      {"half-size decode", {1920, 1080}, 960, 960, 540, 960, 540},
      {"half-size decode, then shrunk", {1920, 1080}, 640, 640, 360, 960, 540},
      {"an eighth", {1920, 1080}, 240, 240, 135, 240, 135},
      {"just over an eighth", {1920, 1080}, 241, 241, 136, 480, 270},
      {"portrait", {1080, 1920}, 800, 450, 800, 540, 960},
      {"grey", {1920, 1080, 1}, 1568, 1568, 882, 1920, 1080},
      {"progressive", {1920, 1080, 3, 90, true}, 1568, 1568, 882, 1920, 1080},
      {"a thin strip keeps one row", {1000, 10}, 100, 100, 1, 125, 2},
  };
  for (const Case& c : cases) {
    auto fitted = fit_jpeg(encode(c.source), FitLimits{c.max_side, 0});
    ASSERT_TRUE(fitted) << c.what << ": " << fitted.error().text;
    EXPECT_TRUE(fitted->resized) << c.what;
    EXPECT_EQ(fitted->width, c.width) << c.what;
    EXPECT_EQ(fitted->height, c.height) << c.what;
    EXPECT_EQ(fitted->decoded_width, c.decoded_width) << c.what;
    EXPECT_EQ(fitted->decoded_height, c.decoded_height) << c.what;
    EXPECT_EQ(fitted->original_width, c.source.width) << c.what;
    auto decoded = test::decode_jpeg(fitted->jpeg);
    ASSERT_TRUE(decoded.ok) << c.what << ": " << decoded.error;
    EXPECT_EQ(decoded.width, c.width) << c.what;
    EXPECT_EQ(decoded.height, c.height) << c.what;
    if (c.source.components == 3 && c.height > 8) {
      // Each half keeps its colour, in its channels, away from the edge between them.
      auto at = [&](std::uint32_t x, int channel) {
        return int(std::uint8_t(decoded.rgb[(std::size_t(c.height / 2) * c.width + x) * 3 + channel]));
      };
      EXPECT_NEAR(at(c.width / 4, 0), 200, 6) << c.what;
      EXPECT_NEAR(at(c.width / 4, 1), 40, 6) << c.what;
      EXPECT_NEAR(at(3 * c.width / 4, 0), 30, 6) << c.what;
      EXPECT_NEAR(at(3 * c.width / 4, 1), 160, 6) << c.what;
    }
  }
  // Within the limit: the picture itself, untouched.
  std::string small = encode({640, 480});
  auto kept = fit_jpeg(small, FitLimits{640, 0});
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->resized);
  EXPECT_EQ(kept->jpeg, small);
}

// Pictures for a model are encoded at MODEL_QUALITY; a source made at a lower
// quality keeps its own, so sizing never inflates a picture.
TEST(FitJpeg, EncodesAtTheModelQualityUnlessTheSourceIsLower) {
  struct Case {
    int source_quality;
    int expected;
  };
  for (Case c : {Case{95, MODEL_QUALITY}, Case{MODEL_QUALITY, MODEL_QUALITY}, Case{60, 60}, Case{30, 30}}) {
    std::string source = encode({1920, 1080, 3, c.source_quality});
    EXPECT_NEAR(estimate_quality(source), c.source_quality, 1) << c.source_quality;
    auto fitted = fit_jpeg(source, FitLimits{1568, 0});
    ASSERT_TRUE(fitted) << fitted.error().text;
    EXPECT_EQ(fitted->source_quality, estimate_quality(source));
    EXPECT_EQ(fitted->quality, std::min(c.expected, fitted->source_quality)) << c.source_quality;
    EXPECT_NEAR(estimate_quality(fitted->jpeg), c.expected, 1) << c.source_quality;
  }
}

// What a picture may ask of the decoder is bounded before and while it is
// decoded; the refusal says why in a sentence. Bytes that are no picture are
// told apart from pictures refused, since those may be passed on as they are.
TEST(FitJpeg, RefusesPicturesOverTheDecodingBoundsAndSaysWhy) {
  struct Case {
    const char* what;
    std::string jpeg;
    FitRefusal::Kind kind;
    std::string text;  // the whole sentence, or its beginning when it ends in "..."
  };
  const Case cases[] = {
      {"a small picture whose frame header claims 65500x65500", with_frame_size(encode({16, 16}), 65500, 65500),
       FitRefusal::TooLarge, "the picture is 65500x65500 pixels, more than Glimmet decodes (100 megapixels)"},
      {"just over the budget", with_frame_size(encode({16, 16}), 10000, 10001), FitRefusal::TooLarge,
       "the picture is 10000x10001 pixels, more than Glimmet decodes (100 megapixels)"},
      {"a progressive picture whose coefficients outgrow the decoder's memory",
       with_frame_size(encode({16, 16, 3, 90, true}), 6000, 6000), FitRefusal::TooLarge,
       "decoding the picture (6000x6000, progressive or in separate scans, which keeps every coefficient at once) "
       "needs more than 64 MB, more than Glimmet gives one picture"},
      {"127 scans", encode({16, 16, 1, 90, false, true}), FitRefusal::TooLarge,
       "the picture has more than 100 progressive scans, more than Glimmet reads"},
      {"no JPEG at all", "GIF89a, not a JPEG", FitRefusal::Unreadable,
       "the bytes are not a JPEG picture (they do not begin with FF D8)"},
      {"start and end, nothing between", "\xFF\xD8\xFF\xD9", FitRefusal::Unreadable,
       "the JPEG holds no picture: it ends before its image data"},
  };
  for (const Case& c : cases) {
    // A side limit below every picture here: each one is decoded.
    auto fitted = fit_jpeg(c.jpeg, FitLimits{8, 0});
    ASSERT_FALSE(fitted) << c.what;
    EXPECT_EQ(fitted.error().kind, c.kind) << c.what;
    EXPECT_EQ(fitted.error().text, c.text) << c.what;
    auto thumbnail = grey_thumbnail(c.jpeg);
    ASSERT_FALSE(thumbnail) << c.what;
    EXPECT_EQ(thumbnail.error(), c.text) << c.what;
  }
}

// A large picture within the budget decodes at a reduced DCT scale: its rows,
// not its whole area, pass through memory, and it is sized as any other.
TEST(FitJpeg, DecodesALargeAllowedPictureAtAReducedScale) {
  std::string large = with_frame_size(encode({16, 16}), 10000, 10000);
  auto fitted = fit_jpeg(large, FitLimits{1568, 0});
  ASSERT_TRUE(fitted) << fitted.error().text;
  EXPECT_EQ(fitted->decoded_width, 2500u);
  EXPECT_EQ(fitted->width, 1568u);
  EXPECT_EQ(fitted->height, 1568u);
  EXPECT_TRUE(test::decode_jpeg(fitted->jpeg).ok);
  auto thumbnail = grey_thumbnail(large);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(thumbnail->width, 1250u);
  EXPECT_EQ(thumbnail->original_height, 10000u);
}

// Over a byte limit the side shrinks until the picture fits.
TEST(FitJpeg, ShrinksFurtherUntilTheBytesFit) {
  auto fitted = fit_jpeg(encode({1920, 1080, 3, 95}), FitLimits{0, 5'000});
  ASSERT_TRUE(fitted) << fitted.error().text;
  EXPECT_TRUE(fitted->resized);
  EXPECT_LE(fitted->jpeg.size(), 5'000u);
  EXPECT_LT(fitted->width, 1920u);
}

}  // namespace
}  // namespace glimmet::image
