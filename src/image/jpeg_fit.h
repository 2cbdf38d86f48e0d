#pragma once
// Pictures sized for a model: a JPEG scaled down so that its longer side and
// its byte count stay within limits, re-encoded at a quality chosen for models.
// Every decode here is bounded: the frame header is read first and a picture
// over MAX_DECODED_PIXELS is refused, libjpeg's own memory is capped, and
// rows stream from the decoder through the resize into the encoder, so memory
// follows the picture's width, not its area. These are CPU work: callers that
// serve connections run them on the runtime's CPU pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/result.h"

namespace glimmet::image {

// The most pixels Glimmet decodes in one picture (a frame header may claim up
// to 65500x65500, 4.3 gigapixels, in a few hundred bytes).
inline constexpr std::uint64_t MAX_DECODED_PIXELS = 100'000'000;
// libjpeg's own working memory for one decode. A progressive (or
// non-interleaved) JPEG keeps every coefficient of the picture, about 2 bytes
// per pixel and component, so this also caps the size of such pictures.
inline constexpr long DECODER_MEMORY = 64L << 20;
// Scans read at most: a progressive JPEG needs about ten; each scan walks the
// whole picture again.
inline constexpr int MAX_SCANS = 100;
// The JPEG quality of a picture re-encoded for a model; a source made at a
// lower quality keeps its own (re-encoding higher adds bytes, not detail).
inline constexpr int MODEL_QUALITY = 85;

struct FitLimits {
  std::uint32_t max_side = 0;  // 0: no limit on the sides
  std::size_t max_bytes = 0;   // 0: no limit on the size
};

struct Fitted {
  std::string jpeg;
  std::uint32_t width = 0, height = 0;                    // of `jpeg`
  std::uint32_t original_width = 0, original_height = 0;  // of the picture given
  bool resized = false;                                   // false: `jpeg` is the picture given
  int quality = 0;         // what `jpeg` was encoded at, when resized: MODEL_QUALITY or the source's, if lower
  int source_quality = 0;  // the picture given, estimated from its quantisation table
  // What the decoder made with its DCT scaling before the area average (when resized).
  std::uint32_t decoded_width = 0, decoded_height = 0;
};

// Why a picture was not sized, in a sentence.
struct FitRefusal {
  enum Kind {
    Unreadable,  // the bytes are not a JPEG this decoder reads
    TooLarge,    // over one of the bounds above: decoding it is refused
    Failed,      // the work itself could not run or ended abnormally
  } kind;
  std::string text;
};
using FitResult = std::expected<Fitted, FitRefusal>;

// The picture itself when it is within the limits (only its header read);
// otherwise decoded with libjpeg's DCT scaling to the smallest of 1/8, 1/4,
// 1/2 and full size that is not below the target, shrunk exactly to it (area
// average) keeping the aspect, and encoded at MODEL_QUALITY (or the source's
// own lower quality); smaller again while the bytes are over the limit.
FitResult fit_jpeg(const std::string& jpeg, FitLimits limits);

// The picture at an eighth of its size in grey (libjpeg's DCT scaling: fast,
// and averaged over each 8x8 block), for comparing pictures. Bounded as above.
struct GreyThumbnail {
  std::vector<std::uint8_t> pixels;  // width * height bytes, rows top to bottom
  std::uint32_t width = 0, height = 0;
  std::uint32_t original_width = 0, original_height = 0;
};
Result<GreyThumbnail> grey_thumbnail(const std::string& jpeg);

// The IJG quality (1..100) whose scaled standard tables are nearest the
// picture's luminance table; 75 when the picture has none or its header does
// not read.
int estimate_quality(const std::string& jpeg);

// The DCT scale (numerator over 8: 1, 2, 4 or 8) fit_jpeg decodes at to bring
// a longest side of `longest` pixels to at least `side`.
unsigned decode_scale(std::uint32_t longest, std::uint32_t side);

}  // namespace glimmet::image
