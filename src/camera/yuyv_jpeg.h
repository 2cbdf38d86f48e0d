#pragma once
// Turning captured frames into JPEG byte strings: converting YUYV to RGB for
// the JPEG encoder, and handing NV12 planes to it as they are. (MJPEG buffers
// are cut by jpeg/jpeg_span.h.) And the way back for the focus sweep and a
// look's check: the luma of a JPEG.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::camera {

// Full-range YCbCr (JFIF) to RGB, 3 bytes per pixel. Only the first
// width × height × 2 bytes are read; fewer is an error.
Result<std::string> yuyv_to_rgb(std::string_view yuyv, std::uint32_t width, std::uint32_t height);

// Baseline JFIF at quality 88, 4:2:0, standard tables, no restart markers.
Result<std::string> encode_jpeg(std::string_view rgb, std::uint32_t width, std::uint32_t height);

// Whether an encoded JPEG carries its Huffman tables. MJPEG frames of UVC
// webcams often leave them out: decoders then assume the standard tables,
// which are the ones the encoder codes with.
enum class HuffmanTables { Included, Omitted };

// The bytes of encode_jpeg(yuyv_to_rgb(...)) with the same errors, without the
// whole RGB image: rows are converted a few at a time as the encoder takes them.
Result<std::string> yuyv_to_jpeg(std::string_view yuyv, std::uint32_t width, std::uint32_t height,
                                 HuffmanTables tables = HuffmanTables::Included);

// NV12 (the luma plane, then one row of interleaved U, V per two rows) as
// baseline JFIF with the same settings as encode_jpeg, its 4:2:0 planes given
// to the encoder as they are: no conversion and no whole-image copy. The luma
// plane is `width` bytes a row and `height` rows, or, when the buffer is
// exactly that size, rows rounded up to a multiple of 16 (as drivers that
// allocate whole macroblocks deliver 1080p). Fewer bytes is an error.
Result<std::string> nv12_to_jpeg(std::string_view nv12, std::uint32_t width, std::uint32_t height);

// One byte of luma a pixel, rows top to bottom: a JPEG decoded to greyscale.
struct Luma {
  std::uint32_t width = 0, height = 0;            // of `pixels`
  std::uint32_t jpeg_width = 0, jpeg_height = 0;  // the JPEG's own size
  std::string pixels;
};
// Decoded at full size, or with `near_width` at the DCT scale (n/8, n from 1
// to 8) that brings the width nearest it: never enlarged, and far cheaper
// than decoding a large frame whole. libjpeg's warnings about damaged data
// are not printed; its errors are "decode jpeg: ...".
Result<Luma> jpeg_luma(std::string_view jpeg, std::uint32_t near_width = 0);

}  // namespace glimmet::camera
