#include "image/sharpness.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "image/libjpeg_trap.h"

namespace glimmet::image {

double luma_sharpness(const std::uint8_t* pixels, std::uint64_t w, std::uint64_t h, std::uint64_t b) {
  const std::uint64_t row = w * b;
  double sum = 0, sum_squares = 0;
  std::uint64_t n = 0;
  for (std::uint64_t y = 1; y + 2 <= h; y += 2) {
    for (std::uint64_t x = 1; x + 2 <= w; x += 2) {
      const std::uint8_t* p = pixels + (y * w + x) * b;
      std::int64_t laplacian = std::int64_t(p[-row]) + p[row] + p[-b] + p[b] - 4 * std::int64_t(p[0]);
      sum += double(laplacian);
      sum_squares += double(laplacian) * double(laplacian);
      ++n;
    }
  }
  if (n == 0) return 0.0;
  double mean = sum / double(n);
  return sum_squares / double(n) - mean * mean;
}

Result<Luma> jpeg_luma(std::string_view jpeg, std::uint32_t near_width) {
  // More than any webcam sends; a header claiming more is not decoded.
  constexpr std::uint64_t MAX_PIXELS = 100'000'000;
  jpeg_decompress_struct info{};
  LibjpegTrap trap{};
  info.err = catch_errors(trap);
  // On the heap: an automatic object changed between setjmp and longjmp
  // would be left indeterminate.
  auto luma = std::make_unique<Luma>();
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return fail(std::string("decode jpeg: ") + trap.message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  if (std::uint64_t(info.image_width) * info.image_height > MAX_PIXELS) {
    jpeg_destroy_decompress(&info);
    return fail("decode jpeg: " + std::to_string(info.image_width) + "x" + std::to_string(info.image_height) + " is too large");
  }
  luma->jpeg_width = info.image_width;
  luma->jpeg_height = info.image_height;
  info.out_color_space = JCS_GRAYSCALE;
  info.dct_method = JDCT_ISLOW;
  if (near_width > 0) {
    // libjpeg scales by n/8 while it decodes: the n that comes nearest.
    const long eighths = std::lround(double(near_width) * 8 / std::max(1u, info.image_width));
    info.scale_num = static_cast<unsigned>(std::clamp(eighths, 1L, 8L));
    info.scale_denom = 8;
  }
  jpeg_start_decompress(&info);
  luma->width = info.output_width;
  luma->height = info.output_height;
  luma->pixels.assign(std::size_t(luma->width) * luma->height, '\0');
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(luma->pixels.data() + std::size_t(info.output_scanline) * luma->width);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return std::move(*luma);
}

}  // namespace glimmet::image
