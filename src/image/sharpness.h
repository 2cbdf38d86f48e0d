#pragma once
// How sharp a picture is, as the focus sweep and a look's check score it: the
// variance of a 4-neighbour Laplacian over the luma, and the luma of a JPEG to
// score. CPU work, reentrant: any thread, the camera thread included.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::image {

// Variance of the 4-neighbour Laplacian over the luma of every second pixel
// in both directions (never on the border), over `width` × `height` pixels of
// `pixel_bytes` bytes each, rows without gaps, the first byte of each pixel
// its luma. The caller checks that the bytes are there. 0 when no pixel is
// sampled (a side below 3).
double luma_sharpness(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height,
                      std::uint64_t pixel_bytes);

// One byte of luma a pixel, rows top to bottom: a JPEG decoded to greyscale.
struct Luma {
  std::uint32_t width = 0, height = 0;            // of `pixels`
  std::uint32_t jpeg_width = 0, jpeg_height = 0;  // the JPEG's own size
  std::string pixels;
};
// Decoded at full size, or with `near_width` at the DCT scale (n/8, n from 1
// to 8) that brings the width nearest it: never enlarged, and far cheaper
// than decoding a large frame whole. A header over 100 megapixels is refused.
// libjpeg's warnings about damaged data are not printed; its errors are
// "decode jpeg: ...".
Result<Luma> jpeg_luma(std::string_view jpeg, std::uint32_t near_width = 0);

}  // namespace glimmet::image
