#pragma once
// The per-pixel YUYV -> RGB arithmetic behind image/encode.h: full-range YCbCr
// (JFIF) in single-precision float, each channel clamped to 0..255 and then
// truncated toward zero. Every kernel gives exactly the bytes of that float
// formula; they differ only in speed.
#include <cstddef>
#include <cstdint>

namespace glimmet::image::yuyv {

enum class Kernel {
  Scalar,  // product tables, one pixel at a time; runs everywhere
  Avx2,    // 8 pixels a step; only where the CPU has AVX2
};

bool kernel_available(Kernel kernel);

// The fastest kernel this CPU runs, decided once.
Kernel best_kernel();

// Converts `groups` groups of 4 bytes (Y0, U, Y1, V) into 2 × groups RGB
// pixels (6 bytes a group). Reads exactly 4 × groups bytes and writes exactly
// 6 × groups bytes. `kernel` must be available.
void convert_groups(Kernel kernel, const std::uint8_t* yuyv, std::uint8_t* rgb, std::size_t groups);

// One pixel: the luma of the pixel and the chroma of its group.
void convert_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v, std::uint8_t* rgb);

}  // namespace glimmet::image::yuyv
