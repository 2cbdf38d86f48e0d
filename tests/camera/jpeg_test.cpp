// The YUYV arithmetic, JPEG encoding and the sharpness measure: the pure steps
// of the camera service. (MJPEG buffers are cut by the jpeg library: its tests.)
#include <gtest/gtest.h>

#include "camera/focus_sweep.h"
#include "camera/yuyv_jpeg.h"
#include "decoded_jpeg.h"

namespace glimmet::camera {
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

TEST(EncodeJpeg, MakesBaselineJfifAt420WithoutRestartsOrDensity) {
  std::string grey(64 * 48 * 3, char(128));
  auto jpeg = encode_jpeg(grey, 64, 48);
  ASSERT_TRUE(jpeg);
  auto image = test::decode_jpeg(*jpeg);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.width, 64u);
  EXPECT_EQ(image.height, 48u);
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

TEST(FrameSharpness, IsThePopulationVarianceOfTheLaplacianAtOddPixels) {
  // 5 x 5, 3 bytes a pixel: sample points (1,1), (3,1), (1,3), (3,3).
  Frame frame{5, 5, PixelFormat::RawRgb, std::string(75, '\0')};
  frame.bytes[(1 * 5 + 1) * 3] = 10;  // L = -40 there, 0 at the other three
  EXPECT_DOUBLE_EQ(frame_sharpness(frame), 300.0);
  // The same picture in YUYV reads the luma bytes, 2 a pixel.
  Frame yuyv{5, 5, PixelFormat::Yuyv, std::string(50, '\0')};
  yuyv.bytes[(1 * 5 + 1) * 2] = 10;
  EXPECT_DOUBLE_EQ(frame_sharpness(yuyv), 300.0);
}

TEST(FrameSharpness, IsZeroForFlatTinyOrShortFrames) {
  EXPECT_EQ(frame_sharpness(Frame{640, 480, PixelFormat::Yuyv, std::string(640 * 480 * 2, char(77))}), 0.0);
  EXPECT_EQ(frame_sharpness(Frame{2, 5, PixelFormat::RawRgb, std::string(30, char(200))}), 0.0);
  // (w*h - 1) * b bytes is still too short.
  Frame short_frame{5, 5, PixelFormat::RawRgb, std::string(72, '\0')};
  short_frame.bytes[(1 * 5 + 1) * 3] = 10;
  EXPECT_EQ(frame_sharpness(short_frame), 0.0);
}

}  // namespace
}  // namespace glimmet::camera
