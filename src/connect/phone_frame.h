#pragma once
// Which WebSocket messages of a phone's frame stream become its live frame.
#include <optional>
#include <string>
#include <string_view>

namespace glimmet::connect {

// The frame a message holds: the complete JPEG image it begins with (bytes
// after the image's end dropped, the standard Huffman tables added when it has
// none). Anything else (too short, another format, an image cut short) gives
// nothing and is dropped without an answer: the phone keeps streaming, and the
// last good frame stays.
std::optional<std::string> phone_frame(std::string_view message);

}  // namespace glimmet::connect
