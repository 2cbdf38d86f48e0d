// The JPEG span search on arbitrary bytes, and the resumable scanner fed the
// same bytes in pieces whose sizes the input chooses: both must find the same
// span, and the span must be a JPEG as the search defines it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net_cam/jpeg_span.h"

using namespace glimmet::net_cam;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the piece sizes; the rest is the body.
  unsigned seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  auto span = find_jpeg_span(body);
  if (span) {
    if (span->size() < 4 || (*span)[0] != '\xFF' || (*span)[1] != '\xD8' || span->substr(span->size() - 2) != "\xFF\xD9")
      std::abort();
    if (body.find(*span) == std::string_view::npos) std::abort();
  }
  (void)check_jpeg(std::string(body));

  JpegScanner scanner;
  std::optional<JpegScanner::Span> found;
  std::size_t seen = 0;
  while (seen < body.size() && !found) {
    seed = seed * 1103515245u + 12345u;
    seen = std::min(body.size(), seen + 1 + (seed >> 16) % 64);
    found = scanner.scan(body.substr(0, seen));
  }
  if (found.has_value() != span.has_value()) std::abort();
  if (found && body.substr(found->begin, found->end - found->begin) != *span) std::abort();
  return 0;
}
