#include "connect/phone_frame.h"

#include "image/jpeg_span.h"

namespace glimmet::connect {

std::optional<std::string> phone_frame(std::string_view message) { return image::jpeg_at_start(message); }

}  // namespace glimmet::connect
