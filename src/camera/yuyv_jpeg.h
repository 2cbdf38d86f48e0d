#pragma once
// Turning captured frames into JPEG byte strings: trimming what UVC cameras pad
// behind an MJPEG frame, converting YUYV to RGB for the JPEG encoder, and
// handing NV12 planes to it as they are. And the way back for the focus
// sweep: the luma of an MJPEG frame.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::camera {

// Cuts an MJPEG buffer right after its end-of-image marker (FF D9): first the
// one that ends the buffer once trailing zero bytes are ignored, else the first
// one anywhere. A buffer without one is returned unchanged.
std::string_view trim_mjpeg(std::string_view frame);

// Full-range YCbCr (JFIF) to RGB, 3 bytes per pixel. Only the first
// width × height × 2 bytes are read; fewer is an error.
Result<std::string> yuyv_to_rgb(std::string_view yuyv, std::uint32_t width, std::uint32_t height);

// Baseline JFIF at quality 88, 4:2:0, standard tables, no restart markers.
Result<std::string> encode_jpeg(std::string_view rgb, std::uint32_t width, std::uint32_t height);

// The bytes of encode_jpeg(yuyv_to_rgb(...)) with the same errors, without the
// whole RGB image: rows are converted a few at a time as the encoder takes them.
Result<std::string> yuyv_to_jpeg(std::string_view yuyv, std::uint32_t width, std::uint32_t height);

// NV12 (the luma plane, then one row of interleaved U, V per two rows) as
// baseline JFIF with the same settings as encode_jpeg, its 4:2:0 planes given
// to the encoder as they are: no conversion and no whole-image copy. The luma
// plane is `width` bytes a row and `height` rows, or, when the buffer is
// exactly that size, rows rounded up to a multiple of 16 (as drivers that
// allocate whole macroblocks deliver 1080p). Fewer bytes is an error.
Result<std::string> nv12_to_jpeg(std::string_view nv12, std::uint32_t width, std::uint32_t height);

// One byte of luma a pixel, rows top to bottom: a JPEG decoded to greyscale.
struct Luma {
  std::uint32_t width = 0, height = 0;
  std::string pixels;
};
Result<Luma> jpeg_luma(std::string_view jpeg);

}  // namespace glimmet::camera
