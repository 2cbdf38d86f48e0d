#pragma once
// Pictures that announce a size they do not have: a hostile or broken camera
// can send a few hundred bytes whose frame header claims 65500x65500 pixels.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace glimmet::test {

// `jpeg` with its frame header (the first SOFn) saying width x height. The
// image data stays that of the real, smaller picture, so a decoder reads it,
// runs out and fills the rest.
inline std::string with_frame_size(std::string jpeg, std::uint16_t width, std::uint16_t height) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  std::size_t at = 2;
  while (at + 9 <= jpeg.size() && byte(at) == 0xFF) {
    std::uint8_t marker = byte(at + 1);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // length(2) precision(1) height(2) width(2)
      jpeg[at + 5] = static_cast<char>(height >> 8);
      jpeg[at + 6] = static_cast<char>(height & 0xFF);
      jpeg[at + 7] = static_cast<char>(width >> 8);
      jpeg[at + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
    at += 2 + (std::size_t(byte(at + 2)) << 8 | byte(at + 3));
  }
  throw std::invalid_argument("no frame header in the picture");
}

}  // namespace glimmet::test
