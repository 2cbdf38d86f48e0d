// Pixels made into JPEGs: the YUYV arithmetic, encoding RGB and NV12, and the
// luma a JPEG decodes to for scoring.
#include <gtest/gtest.h>

#include <algorithm>

#include "camera/decoded_jpeg.h"
#include "image/encode.h"
#include "image/planes_fixture.h"
#include "image/sharpness.h"

namespace glimmet::image {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += char(v);
  return s;
}

TEST(YuyvToRgb, FollowsTheJfifEquationsWithClampingAndTruncation) {
  struct Case {
    int y, u, v;
    int r, g, b;
  } cases[] = {
      {128, 128, 128, 128, 128, 128},  // grey stays grey
      {255, 128, 255, 255, 164, 255},  // R clamps at 255 (255 + 178 = 433)
      {0, 0, 128, 0, 44, 0},           // B clamps at 0 (0 - 226.8)
      {100, 150, 90, 46, 119, 138},    // truncation toward zero
  };
  for (const auto& c : cases) {
    auto rgb = yuyv_to_rgb(bytes({c.y, c.u, c.y, c.v}), 2, 1);
    ASSERT_TRUE(rgb);
    EXPECT_EQ(*rgb, bytes({c.r, c.g, c.b, c.r, c.g, c.b})) << c.y << "," << c.u << "," << c.v;
  }
}

TEST(YuyvToRgb, NeedsTheWholeFrameAndIgnoresExtraBytes) {
  auto short_frame = yuyv_to_rgb(bytes({1, 2, 3}), 2, 1);
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(short_frame.error(), "frame is 3 bytes, expected 4");
  auto longer = yuyv_to_rgb(bytes({128, 128, 128, 128, 9, 9, 9}), 2, 1);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->size(), 6u);
  // An odd pixel count: the unpaired last pixel stays black, nothing is read past the frame.
  auto odd = yuyv_to_rgb(bytes({200, 128, 200, 128, 200, 128}), 3, 1);
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, bytes({200, 200, 200, 200, 200, 200, 0, 0, 0}));
}

// What every JPEG the service encodes says in its headers: JFIF, no density
// but the 1:1 aspect, no restart markers, three components at 4:2:0.
void expect_baseline_jfif_420(const test::DecodedJpeg& image) {
  EXPECT_EQ(image.components, 3);
  EXPECT_TRUE(image.jfif);
  EXPECT_EQ(image.density_unit, 0);
  EXPECT_EQ(image.x_density, 1);
  EXPECT_EQ(image.y_density, 1);
  EXPECT_EQ(image.restart_interval, 0u);
  EXPECT_EQ(image.luma_h, 2);
  EXPECT_EQ(image.luma_v, 2);
  EXPECT_EQ(image.chroma_h, 1);
  EXPECT_EQ(image.chroma_v, 1);
}

TEST(EncodeJpeg, MakesBaselineJfifAt420WithoutRestartsOrDensity) {
  std::string grey(64 * 48 * 3, char(128));
  auto jpeg = encode_jpeg(grey, 64, 48);
  ASSERT_TRUE(jpeg);
  auto image = test::decode_jpeg(*jpeg);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
  expect_baseline_jfif_420(image);
  for (std::size_t i = 0; i < image.rgb.size(); ++i) ASSERT_NEAR(std::uint8_t(image.rgb[i]), 128, 1) << i;
}

TEST(EncodeJpeg, ReportsEncoderErrors) {
  auto empty = encode_jpeg("", 0, 10);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("encode jpeg: ")) << empty.error();
  auto short_data = encode_jpeg(std::string(5, '\0'), 2, 2);
  ASSERT_FALSE(short_data);
  EXPECT_TRUE(short_data.error().starts_with("encode jpeg: ")) << short_data.error();
}

// The bytes of every segment with this marker, in order.
std::string segments(const std::string& jpeg, int marker) {
  std::string found;
  for (std::size_t at = 2; at + 4 <= jpeg.size();) {
    if (std::uint8_t(jpeg[at]) != 0xFF) break;
    int kind = std::uint8_t(jpeg[at + 1]);
    std::size_t length = std::size_t(std::uint8_t(jpeg[at + 2])) << 8 | std::uint8_t(jpeg[at + 3]);
    if (kind == marker) found += jpeg.substr(at, 2 + length);
    if (kind == 0xDA) break;  // the entropy-coded data follows
    at += 2 + length;
  }
  return found;
}

TEST(Nv12ToJpeg, EncodesThePlanesAsTheyAreWithTheUsualSettings) {
  // Whole blocks; a width and height that end inside a block (the edge is
  // repeated, never read past the frame); VGA.
  for (auto [w, h] : {std::pair{64u, 48u}, {34u, 18u}, {640u, 480u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    test::Planes p = test::test_planes(w, h);
    auto jpeg = nv12_to_jpeg(p.nv12, w, h);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto image = test::decode_jpeg(*jpeg);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, w);
    EXPECT_EQ(image.height, h);
    expect_baseline_jfif_420(image);
    // The same quantisation (quality 88) and Huffman tables as every other
    // frame the service encodes.
    auto rgb_jpeg = encode_jpeg(*yuyv_to_rgb(p.yuyv, w, h), w, h);
    ASSERT_TRUE(rgb_jpeg);
    EXPECT_EQ(segments(*jpeg, 0xDB), segments(*rgb_jpeg, 0xDB));
    EXPECT_EQ(segments(*jpeg, 0xC4), segments(*rgb_jpeg, 0xC4));
    // The picture: the same samples converted by the JFIF equations, as
    // close as the encoder gets from the converted pixels themselves
    // (swapped or shifted chroma would be far off).
    std::string expected = *yuyv_to_rgb(p.yuyv, w, h);
    auto error = [&](const std::string& rgb) {
      double sum = 0;
      for (std::size_t i = 0; i < expected.size(); ++i)
        sum += std::abs(int(std::uint8_t(rgb[i])) - int(std::uint8_t(expected[i])));
      return sum / double(expected.size());
    };
    auto from_rgb = test::decode_jpeg(*rgb_jpeg);
    ASSERT_TRUE(from_rgb.ok) << from_rgb.error;
    EXPECT_LT(error(image.rgb), 1.1 * error(from_rgb.rgb)) << error(from_rgb.rgb);
  }
}

TEST(Nv12ToJpeg, FindsTheChromaBehindALumaPlaneOfWholeMacroblocks) {
  // 32x24 delivered in a buffer laid out for 32 rows, as drivers deliver
  // 1920x1080 in 1088: the rows below the picture are not shown, and the
  // chroma starts after all 32.
  test::Planes p = test::test_planes(32, 24), tall = test::test_planes(32, 32);
  std::string padded = p.nv12.substr(0, 32 * 24) + std::string(32 * 8, char(255)) + p.nv12.substr(32 * 24) +
                       std::string(32 * 4, char(255));
  ASSERT_EQ(padded.size(), tall.nv12.size());
  auto from_padded = nv12_to_jpeg(padded, 32, 24);
  auto from_exact = nv12_to_jpeg(p.nv12, 32, 24);
  ASSERT_TRUE(from_padded) << from_padded.error();
  ASSERT_TRUE(from_exact) << from_exact.error();
  EXPECT_EQ(*from_padded, *from_exact);
}

TEST(Nv12ToJpeg, NeedsBothPlanes) {
  auto short_frame = nv12_to_jpeg(std::string(32 * 24, '\0'), 32, 24);
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(short_frame.error(), "frame is 768 bytes, expected 1152");
  auto empty = nv12_to_jpeg("", 0, 0);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("encode jpeg: ")) << empty.error();
}

// A frame cut short still gives its luma (libjpeg fills the rest), at full
// size or scaled down near a width, and not a word of libjpeg's goes to
// stderr: a camera can send such frames all day.
TEST(JpegLuma, DecodesADamagedFrameAtEitherSizeWithoutPrintingAWarning) {
  test::Planes p = test::test_planes(64, 48);
  std::string jpeg = *yuyv_to_jpeg(p.yuyv, 64, 48);
  std::string cut = jpeg.substr(0, jpeg.size() / 2);
  testing::internal::CaptureStderr();
  auto whole = jpeg_luma(cut);
  auto scaled = jpeg_luma(cut, 16);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_TRUE(scaled) << scaled.error();
  EXPECT_EQ(printed, "");
  struct Case {
    const Luma& luma;
    std::uint32_t width, height;
  } cases[] = {{*whole, 64, 48}, {*scaled, 16, 12}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.luma.width, c.width);
    EXPECT_EQ(c.luma.height, c.height);
    EXPECT_EQ(c.luma.pixels.size(), std::size_t(c.width) * c.height);
    EXPECT_EQ(c.luma.jpeg_width, 64u);
    EXPECT_EQ(c.luma.jpeg_height, 48u);
  }
}

}  // namespace
}  // namespace glimmet::image
