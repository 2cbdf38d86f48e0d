#pragma once
// Which WebSocket messages of a phone's frame stream become its live frame.
#include <string_view>

namespace glimmet::connect {

// True for a message that may be a JPEG: at least four bytes, starting with
// the start-of-image marker. Anything else is dropped without an answer (the
// phone keeps streaming, and the last good frame stays).
bool is_jpeg_frame(std::string_view message);

}  // namespace glimmet::connect
