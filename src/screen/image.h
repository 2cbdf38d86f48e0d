#pragma once
// A captured still before encoding: packed RGB, 3 bytes per pixel, rows
// without padding.
#include <cstdint>
#include <string>

namespace glimmet::screen {

struct RgbImage {
  std::string rgb;  // width × height × 3 bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace glimmet::screen
