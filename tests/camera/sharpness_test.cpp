// The sharpness measure of the focus sweep over each pixel format a camera
// delivers.
#include <gtest/gtest.h>

#include <algorithm>

#include "camera/focus_sweep.h"
#include "image/encode.h"
#include "image/planes_fixture.h"
#include "image/sharpness.h"

namespace glimmet::camera {
namespace {

TEST(FrameSharpness, IsThePopulationVarianceOfTheLaplacianAtOddPixels) {
  // 5 x 5, 3 bytes a pixel: sample points (1,1), (3,1), (1,3), (3,3).
  Frame frame{5, 5, PixelFormat::RawRgb, std::string(75, '\0')};
  frame.bytes[(1 * 5 + 1) * 3] = 10;  // L = -40 there, 0 at the other three
  EXPECT_DOUBLE_EQ(frame_sharpness(frame), 300.0);
  // The same picture in YUYV reads the luma bytes, 2 a pixel.
  Frame yuyv{5, 5, PixelFormat::Yuyv, std::string(50, '\0')};
  yuyv.bytes[(1 * 5 + 1) * 2] = 10;
  EXPECT_DOUBLE_EQ(frame_sharpness(yuyv), 300.0);
  // NV12 reads its luma plane, 1 byte a pixel, ahead of the chroma rows.
  Frame nv12{5, 5, PixelFormat::Nv12, std::string(25 + 18, char(200))};
  std::fill(nv12.bytes.begin(), nv12.bytes.begin() + 25, '\0');
  nv12.bytes[1 * 5 + 1] = 10;
  EXPECT_DOUBLE_EQ(frame_sharpness(nv12), 300.0);
}

TEST(FrameSharpness, ScoresAnMjpegFrameByItsDecodedLuma) {
  test::Planes sharp = test::test_planes(64, 48);
  Frame yuyv{64, 48, PixelFormat::Yuyv, sharp.yuyv};
  Frame mjpeg{64, 48, PixelFormat::Mjpeg, *image::yuyv_to_jpeg(sharp.yuyv, 64, 48)};
  auto luma = image::jpeg_luma(mjpeg.bytes);
  ASSERT_TRUE(luma) << luma.error();
  EXPECT_EQ(luma->width, 64u);
  EXPECT_EQ(luma->height, 48u);
  // JPEG keeps most of the detail the measure sees.
  EXPECT_NEAR(frame_sharpness(mjpeg), frame_sharpness(yuyv), 0.25 * frame_sharpness(yuyv));
  // Bytes that do not decode measure nothing, and say why when asked.
  EXPECT_EQ(frame_sharpness(Frame{64, 48, PixelFormat::Mjpeg, std::string(100, char(0x11))}), 0.0);
  auto garbage = image::jpeg_luma(std::string(100, char(0x11)));
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("decode jpeg: ")) << garbage.error();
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
