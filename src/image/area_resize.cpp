#include "image/area_resize.h"

#include <algorithm>
#include <cstring>

namespace glimmet::image {
namespace {

// Four floats in one register (GCC and Clang vector extension): an RGBX pixel.
typedef float Lanes __attribute__((vector_size(16)));

// Input rows are gathered at full width first (one multiply-add a sample,
// which the compiler vectorises), so the narrowing runs once an output row.
void add_row(float* sum, const std::uint8_t* row, float weight, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) sum[i] += weight * static_cast<float>(row[i]);
}

void set_row(float* sum, const std::uint8_t* row, float weight, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) sum[i] = weight * static_cast<float>(row[i]);
}

// Weights sum to 1, so a value is within 0..255 but for rounding error. Kept
// apart from the narrowing so that it vectorises.
void to_bytes(const float* in, std::uint8_t* out, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    int value = static_cast<int>(in[i] + 0.5f);
    out[i] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  }
}

// An RGB pixel is read and written as four lanes, the fourth being the next
// pixel's red: `sum` and `out` hold one float more than their pixels, and
// each pixel's write is overwritten by the next one's where they overlap.
template <int C>
void narrow_row(const float* sum, const std::uint32_t* first, const std::uint32_t* count, const std::uint32_t* offset,
                const float* weights, std::uint32_t width, float* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const float* src = sum + std::size_t(first[x]) * C;
    const float* w = weights + offset[x];
    if constexpr (C >= 3) {
      Lanes value = {0, 0, 0, 0};
      for (std::uint32_t t = 0; t < count[x]; ++t, src += C) {
        Lanes pixel;
        std::memcpy(&pixel, src, sizeof pixel);
        value += w[t] * pixel;
      }
      std::memcpy(out + std::size_t(x) * C, &value, sizeof value);
    } else {
      float value = 0;
      for (std::uint32_t t = 0; t < count[x]; ++t) value += w[t] * src[t];
      out[x] = value;
    }
  }
}

}  // namespace

// Positions are counted in units that make both pixel sizes whole: along an
// axis of n source and m output pixels, source pixel i spans [i*m, (i+1)*m)
// and output pixel o spans [o*n, (o+1)*n), so every overlap is an exact
// integer and a weight is overlap / n.
AreaResize::AreaResize(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width,
                       std::uint32_t out_height, int components)
    : in_width_(in_width), in_height_(in_height), out_width_(out_width), out_height_(out_height),
      components_(components) {
  const std::uint64_t n = in_width, m = out_width;
  first_.resize(out_width);
  count_.resize(out_width);
  offset_.resize(out_width);
  for (std::uint64_t o = 0; o < m; ++o) {
    std::uint64_t begin = o * n, end = (o + 1) * n;
    std::uint64_t first = begin / m, last = (end + m - 1) / m;
    first_[o] = static_cast<std::uint32_t>(first);
    count_[o] = static_cast<std::uint32_t>(last - first);
    offset_[o] = static_cast<std::uint32_t>(weights_.size());
    for (std::uint64_t i = first; i < last; ++i) {
      std::uint64_t covered = std::min((i + 1) * m, end) - std::max(i * m, begin);
      weights_.push_back(static_cast<float>(double(covered) / double(n)));
    }
  }
  sum_.assign(std::size_t(in_width) * components + 1, 0.0f);  // + 1: see narrow_row
  narrow_.assign(std::size_t(out_width) * components + 1, 0.0f);
  done_.assign(std::size_t(out_width) * components, 0);
}

const std::uint8_t* AreaResize::push(const std::uint8_t* row) {
  if (next_out_ >= out_height_) return nullptr;
  // Rows in the same units as columns: input row y spans [y*m, (y+1)*m),
  // output row o [o*n, (o+1)*n). Shrinking (m <= n), an input row ends at
  // most one output row.
  const std::uint64_t n = in_height_, m = out_height_;
  std::uint64_t top = std::uint64_t(next_in_) * m, bottom = top + m;
  std::uint64_t row_end = (std::uint64_t(next_out_) + 1) * n;
  ++next_in_;
  std::size_t size = sum_.size() - 1;
  add_row(sum_.data(), row, static_cast<float>(double(std::min(bottom, row_end) - top) / double(n)), size);
  if (bottom < row_end) return nullptr;
  auto narrow = [&]<int C> {
    narrow_row<C>(sum_.data(), first_.data(), count_.data(), offset_.data(), weights_.data(), out_width_,
                  narrow_.data());
  };
  switch (components_) {
    case 1: narrow.operator()<1>(); break;
    case 3: narrow.operator()<3>(); break;
    default: narrow.operator()<4>(); break;
  }
  to_bytes(narrow_.data(), done_.data(), done_.size());
  ++next_out_;
  // The part of this row below the output row's end starts the next one.
  set_row(sum_.data(), row, static_cast<float>(double(bottom - row_end) / double(n)), size);
  return done_.data();
}

}  // namespace glimmet::image
