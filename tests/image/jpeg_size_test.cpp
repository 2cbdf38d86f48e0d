// A JPEG's pixel size read from its frame header, without decoding.
#include <gtest/gtest.h>

#include "image/jpeg_size.h"

namespace glimmet::image {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// SOI, an APP0 segment to skip, fill bytes, then the frame header.
TEST(JpegSize, ReadsTheFrameHeaderAfterOtherSegments) {
  std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xFF,
                            0xC0, 0x00, 0x11, 0x08, 0x04, 0x38, 0x07, 0x80, 0x03});
  auto size = jpeg_size(jpeg);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1920u);
  EXPECT_EQ(size->height, 1080u);
  EXPECT_EQ(pixel_size_text(jpeg), "1920x1080");
  // A progressive frame header (C2) counts as well.
  jpeg[14] = static_cast<char>(0xC2);
  ASSERT_TRUE(jpeg_size(jpeg));
}

TEST(JpegSize, NothingForTextTruncationOrAScanBeforeTheFrame) {
  EXPECT_FALSE(jpeg_size("not a jpeg"));
  EXPECT_EQ(pixel_size_text("not a jpeg"), "unknown size");
  EXPECT_FALSE(jpeg_size(bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04})));
  EXPECT_FALSE(jpeg_size(bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(jpeg_size(bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 0x00})));  // segment runs past the end
}

}  // namespace
}  // namespace glimmet::image
