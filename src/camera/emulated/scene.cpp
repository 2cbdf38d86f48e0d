#include "camera/emulated/scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace glimmet::camera {
namespace {

// A 5 × 7 pixel font for the chart's captions: one string of five '#'/'.'
// per row.
struct Glyph {
  char letter;
  std::array<std::string_view, 7> rows;
};

constexpr Glyph FONT[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
};

const Glyph* glyph_of(char c) {
  for (const auto& g : FONT)
    if (g.letter == c) return &g;
  return nullptr;
}

void draw_text(ScenePlanes& s, std::string_view text, std::uint32_t x0, std::uint32_t y0, std::uint32_t scale,
               std::uint8_t ink) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* g = glyph_of(text[i]);
    if (!g) continue;
    for (std::uint32_t r = 0; r < 7; ++r)
      for (std::uint32_t c = 0; c < 5; ++c) {
        if (g->rows[r][c] != '#') continue;
        for (std::uint32_t dy = 0; dy < scale; ++dy)
          for (std::uint32_t dx = 0; dx < scale; ++dx) {
            std::uint32_t x = x0 + (std::uint32_t(i) * 6 + c) * scale + dx, y = y0 + r * scale + dy;
            if (x < s.width && y < s.height) s.luma[std::size_t(y) * s.width + x] = ink;
          }
      }
  }
}

}  // namespace

ScenePlanes render_chart(std::uint32_t width, std::uint32_t height, bool flat) {
  ScenePlanes s;
  s.width = width;
  s.height = height;
  s.luma.assign(std::size_t(width) * height, 128);
  s.chroma.assign(std::size_t(width / 2) * height * 2, 128);
  if (flat) return s;

  const double unit = height / 480.0;  // the chart scales with the frame
  const double cx = width * 0.5, cy = height * 0.55, ring_radius = height * 0.3;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t v = 170;
      double dx = x - cx, dy = y - cy, r = std::sqrt(dx * dx + dy * dy);
      if (y < height / 8) {
        v = 200;  // colour bars, coloured through the chroma below
      } else if (r < ring_radius) {
        // A star of 36 spokes inside rings: edges in every direction.
        double angle = std::atan2(dy, dx);
        bool spoke = std::sin(angle * 36) > 0;
        bool ring = int(r / (6 * unit)) % 2 == 0;
        v = (spoke != ring) ? 30 : 225;
      } else if (x < width / 4) {
        std::uint32_t cell = std::max<std::uint32_t>(1, std::uint32_t(2 * unit * (1 + y * 3 / height)));
        v = ((x / cell + y / cell) % 2) ? 40 : 215;  // checkerboards growing downwards
      } else if (x > width * 3 / 4) {
        std::uint32_t pitch = std::max<std::uint32_t>(2, std::uint32_t(3 * unit));
        v = (x / pitch) % 2 ? 50 : 210;  // vertical line pairs
      }
      s.luma[std::size_t(y) * width + x] = v;
    }
  }
  std::uint32_t scale = std::max<std::uint32_t>(1, std::uint32_t(3 * unit));
  draw_text(s, "GLIMMET DEMO CAMERA", std::uint32_t(width * 0.05), std::uint32_t(height * 0.15), scale, 20);
  draw_text(s, "FOCUS TEST 0123456789", std::uint32_t(width * 0.05), std::uint32_t(height * 0.92), scale, 20);

  // Six colour bars across the top strip (U, V per pixel pair).
  constexpr std::uint8_t BARS[6][2] = {{84, 255}, {16, 146}, {166, 16}, {255, 107}, {54, 34}, {202, 222}};
  for (std::uint32_t y = 0; y < height / 8; ++y)
    for (std::uint32_t p = 0; p < width / 2; ++p) {
      const auto& bar = BARS[std::min<std::uint32_t>(5, p * 12 / width)];
      std::size_t at = (std::size_t(y) * (width / 2) + p) * 2;
      s.chroma[at] = bar[0];
      s.chroma[at + 1] = bar[1];
    }
  return s;
}

std::vector<std::uint8_t> box_blur(const std::vector<std::uint8_t>& luma, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t radius) {
  if (radius == 0 || width == 0 || height == 0) return luma;
  std::vector<std::uint8_t> across(luma.size()), out(luma.size());
  const std::int64_t r = radius;
  // Running sums along each row, then each column; edges repeat the border pixel.
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = luma.data() + std::size_t(y) * width;
    std::uint8_t* o = across.data() + std::size_t(y) * width;
    auto at = [&](std::int64_t x) { return in[std::clamp<std::int64_t>(x, 0, width - 1)]; };
    std::int64_t sum = 0;
    for (std::int64_t x = -r; x <= r; ++x) sum += at(x);
    for (std::int64_t x = 0; x < width; ++x) {
      o[x] = std::uint8_t(sum / (2 * r + 1));
      sum += at(x + r + 1) - at(x - r);
    }
  }
  for (std::uint32_t x = 0; x < width; ++x) {
    auto at = [&](std::int64_t y) { return across[std::size_t(std::clamp<std::int64_t>(y, 0, height - 1)) * width + x]; };
    std::int64_t sum = 0;
    for (std::int64_t y = -r; y <= r; ++y) sum += at(y);
    for (std::int64_t y = 0; y < height; ++y) {
      out[std::size_t(y) * width + x] = std::uint8_t(sum / (2 * r + 1));
      sum += at(y + r + 1) - at(y - r);
    }
  }
  return out;
}

std::string to_yuyv(const std::vector<std::uint8_t>& luma, const ScenePlanes& chart) {
  std::string out(std::size_t(chart.width) * chart.height * 2, '\0');
  for (std::size_t y = 0; y < chart.height; ++y)
    for (std::size_t p = 0; p < chart.width / 2; ++p) {
      std::size_t pair = y * (chart.width / 2) + p;
      std::size_t pixel = y * chart.width + 2 * p;
      char* q = out.data() + (y * chart.width + 2 * p) * 2;
      q[0] = char(luma[pixel]);
      q[1] = char(chart.chroma[pair * 2]);
      q[2] = char(luma[pixel + 1]);
      q[3] = char(chart.chroma[pair * 2 + 1]);
    }
  return out;
}

}  // namespace glimmet::camera
