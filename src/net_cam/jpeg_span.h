#pragma once
// Byte-level JPEG helpers shared by the network clients. A frame is the span
// from a start-of-image marker (FF D8) through the first end-of-image marker
// (FF D9) after it; nothing inside the image is examined.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::net_cam {

// The first complete JPEG in `bytes` (FF D8 through the first FF D9 after it,
// both included), copied out; nothing when either marker is missing.
std::optional<std::string> find_jpeg_span(std::string_view bytes);

// Accepts `bytes` as a JPEG frame when it is at least 4 bytes long and begins
// with FF D8; otherwise "the source did not return a JPEG frame".
Result<std::string> check_jpeg(std::string bytes);

// The same search as find_jpeg_span over a buffer that only grows, resumed
// where the previous call stopped: each byte is looked at about once however
// many reads the body arrives in, and the span found is always the first
// complete one of everything seen so far.
class JpegScanner {
 public:
  // `body` is the whole body received so far; it must extend the body given to
  // the previous call. The span's position in `body`, once complete.
  struct Span {
    std::size_t begin;
    std::size_t end;  // one past the FF D9
  };
  std::optional<Span> scan(std::string_view body);

 private:
  std::size_t searched_ = 0;                  // bytes before this hold no marker still wanted
  std::optional<std::size_t> start_;          // offset of the first FF D8, once seen
};

}  // namespace glimmet::net_cam
