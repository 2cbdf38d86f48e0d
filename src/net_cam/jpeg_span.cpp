#include "net_cam/jpeg_span.h"

#include <algorithm>

namespace glimmet::net_cam {
namespace {

constexpr std::string_view START_OF_IMAGE("\xFF\xD8", 2);
constexpr std::string_view END_OF_IMAGE("\xFF\xD9", 2);

}  // namespace

std::optional<std::string> find_jpeg_span(std::string_view bytes) {
  JpegScanner scanner;
  auto span = scanner.scan(bytes);
  if (!span) return std::nullopt;
  return std::string(bytes.substr(span->begin, span->end - span->begin));
}

Result<std::string> check_jpeg(std::string bytes) {
  if (bytes.size() < 4 || !std::string_view(bytes).starts_with(START_OF_IMAGE))
    return fail("the source did not return a JPEG frame");
  return bytes;
}

std::optional<JpegScanner::Span> JpegScanner::scan(std::string_view body) {
  if (!start_) {
    auto at = body.find(START_OF_IMAGE, searched_);
    if (at == std::string_view::npos) {
      // A marker may be cut in two by the end of the data: look at the last
      // byte again next time.
      searched_ = body.empty() ? 0 : body.size() - 1;
      return std::nullopt;
    }
    start_ = at;
    // The end marker cannot overlap the start marker (D8 is not FF).
    searched_ = at + START_OF_IMAGE.size();
  }
  auto end = body.find(END_OF_IMAGE, searched_);
  if (end == std::string_view::npos) {
    searched_ = std::max(searched_, body.empty() ? std::size_t{0} : body.size() - 1);
    return std::nullopt;
  }
  return Span{*start_, end + END_OF_IMAGE.size()};
}

}  // namespace glimmet::net_cam
