#pragma once
// The emulated camera's picture: a test chart with fine detail (checkerboards,
// rings, lines and text), blurred by a box blur whose radius grows with the
// lens's distance from focus.
#include <cstdint>
#include <string>
#include <vector>

namespace glimmet::camera {

struct ScenePlanes {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> luma;    // width × height
  std::vector<std::uint8_t> chroma;  // U, V per pixel pair: width / 2 × height × 2
};

// The sharp chart; `flat` gives one grey level.
ScenePlanes render_chart(std::uint32_t width, std::uint32_t height, bool flat);

// A box blur of the luma with the given radius (0: unchanged).
std::vector<std::uint8_t> box_blur(const std::vector<std::uint8_t>& luma, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t radius);

// The frame as YUYV bytes (2 per pixel).
std::string to_yuyv(const std::vector<std::uint8_t>& luma, const ScenePlanes& chart);

}  // namespace glimmet::camera
