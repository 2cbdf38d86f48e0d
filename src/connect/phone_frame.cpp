#include "connect/phone_frame.h"

#include "jpeg/jpeg_span.h"

namespace glimmet::connect {

std::optional<std::string> phone_frame(std::string_view message) { return jpeg::jpeg_at_start(message); }

}  // namespace glimmet::connect
