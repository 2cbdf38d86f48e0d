#pragma once
// Test pictures as a webcam delivers them: the same samples as NV12 planes
// and as a YUYV frame.
#include <cstdint>
#include <string>

namespace glimmet::test {

// A picture with detail in its luma and colour that changes differently
// across and down, as NV12 planes and as the YUYV frame that carries the same
// samples (each chroma row used for two rows).
struct Planes {
  std::uint32_t width, height;
  std::string nv12, yuyv;
};
inline Planes test_planes(std::uint32_t width, std::uint32_t height) {
  Planes p{width, height, {}, {}};
  auto luma = [](std::uint32_t x, std::uint32_t y) { return char(((x / 3 + y / 5) % 2) ? 200 : 40 + (x * 7 + y) % 50); };
  auto u = [](std::uint32_t cx, std::uint32_t) { return char(60 + (cx * 9) % 140); };
  auto v = [](std::uint32_t, std::uint32_t cy) { return char(200 - (cy * 11) % 150); };
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) p.nv12 += luma(x, y);
  for (std::uint32_t cy = 0; cy < (height + 1) / 2; ++cy)
    for (std::uint32_t cx = 0; cx < (width + 1) / 2; ++cx) p.nv12 += {u(cx, cy), v(cx, cy)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; x += 2) p.yuyv += {luma(x, y), u(x / 2, y / 2), luma(x + 1, y), v(x / 2, y / 2)};
  return p;
}

}  // namespace glimmet::test
