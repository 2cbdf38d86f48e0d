#pragma once
// The pairing link as a QR code in SVG, for the window to show.
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::api {

// Encodes `text` as a QR code (error correction M, the smallest version that
// holds it) and renders it as one line of SVG: a white square of side S with a
// quiet zone of 4 modules, every dark module a square of u pixels, where
// u = max(1, ceil(240 / (N + 8))) for N modules per side and S = u * (N + 8).
// The encoder's error text when the text does not fit any version.
Result<std::string> qr_svg(std::string_view text);

}  // namespace glimmet::api
