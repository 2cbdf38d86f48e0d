#pragma once
// Pictures sized for a model: a JPEG scaled down so that its longer side and
// its byte count stay within limits, re-encoded at the quality it came with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace glimmet::client {

struct FitLimits {
  std::uint32_t max_side = 0;  // 0: no limit on the sides
  std::size_t max_bytes = 0;   // 0: no limit on the size
};

struct Fitted {
  std::string jpeg;
  std::uint32_t width = 0, height = 0;                    // of `jpeg`
  std::uint32_t original_width = 0, original_height = 0;  // of the picture given
  bool resized = false;                                   // false: `jpeg` is the picture given
  int quality = 0;                                        // the estimated quality used (when resized)
};

// The picture itself when it is within the limits; otherwise decoded with
// libjpeg's DCT scaling to the smallest size not below the target, resized
// exactly (area average) to keep the aspect, and encoded at the quality its
// quantisation tables show; smaller again while the bytes are over the limit.
// Fails only for bytes that do not decode.
Result<Fitted> fit_jpeg(const std::string& jpeg, FitLimits limits);

// The picture at an eighth of its size in grey (libjpeg's DCT scaling: fast,
// and averaged over each 8x8 block), for comparing pictures.
struct GreyThumbnail {
  std::vector<std::uint8_t> pixels;  // width * height bytes, rows top to bottom
  std::uint32_t width = 0, height = 0;
  std::uint32_t original_width = 0, original_height = 0;
};
Result<GreyThumbnail> grey_thumbnail(const std::string& jpeg);

// The IJG quality (1..100) whose scaled standard tables are nearest the
// picture's luminance table; 75 when the picture has none.
int estimate_quality(const std::string& jpeg);

}  // namespace glimmet::client
