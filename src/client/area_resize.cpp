#include "client/area_resize.h"

#include <algorithm>

namespace glimmet::client {
namespace {

std::uint8_t to_byte(float value) {
  // Weights sum to 1, so a value is within 0..255 but for rounding error.
  return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

// One input row averaged across into `narrow`: out_width * C floats.
template <int C>
void narrow_row(const std::uint8_t* row, const std::vector<std::uint32_t>& first, const std::vector<float>& weights,
                std::size_t taps, float* narrow) {
  const float* w = weights.data();
  for (std::size_t x = 0; x < first.size(); ++x, w += taps) {
    const std::uint8_t* src = row + std::size_t(first[x]) * C;
    float sum[C] = {};
    for (std::size_t t = 0; t < taps; ++t)
      for (int c = 0; c < C; ++c) sum[c] += w[t] * src[t * C + c];
    for (int c = 0; c < C; ++c) narrow[x * C + c] = sum[c];
  }
}

}  // namespace

// Positions are counted in units that make both pixel sizes whole: along an
// axis of n source and m output pixels, source pixel i spans [i*m, (i+1)*m)
// and output pixel o spans [o*n, (o+1)*n), so every overlap is an exact
// integer and a weight is overlap / n.
AreaResize::AreaResize(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width,
                       std::uint32_t out_height, int components)
    : in_height_(in_height), out_width_(out_width), out_height_(out_height), components_(components) {
  const std::uint64_t n = in_width, m = out_width;
  taps_ = 1;
  for (std::uint64_t o = 0; o < m; ++o) {
    std::uint64_t first = o * n / m, end = ((o + 1) * n + m - 1) / m;
    taps_ = std::max<std::size_t>(taps_, end - first);
  }
  first_.resize(out_width);
  weights_.assign(std::size_t(out_width) * taps_, 0.0f);
  for (std::uint64_t o = 0; o < m; ++o) {
    std::uint64_t begin = o * n, end = (o + 1) * n;
    std::uint64_t first = begin / m, last = (end + m - 1) / m;
    // Every column reads `taps_` source pixels; near the right edge the
    // window starts earlier and the weights sit further in.
    std::uint64_t start = std::min<std::uint64_t>(first, n - taps_);
    first_[o] = static_cast<std::uint32_t>(start);
    for (std::uint64_t i = first; i < last; ++i) {
      std::uint64_t covered = std::min((i + 1) * m, end) - std::max(i * m, begin);
      weights_[o * taps_ + (i - start)] = static_cast<float>(double(covered) / double(n));
    }
  }
  narrow_.assign(std::size_t(out_width) * components, 0.0f);
  sum_.assign(narrow_.size(), 0.0f);
  done_.assign(narrow_.size(), 0);
}

const std::uint8_t* AreaResize::push(const std::uint8_t* row) {
  if (next_out_ >= out_height_) return nullptr;
  if (components_ == 3)
    narrow_row<3>(row, first_, weights_, taps_, narrow_.data());
  else
    narrow_row<1>(row, first_, weights_, taps_, narrow_.data());
  // Rows in the same units as columns: input row y spans [y*m, (y+1)*m),
  // output row o [o*n, (o+1)*n). Shrinking (m <= n), an input row ends at
  // most one output row.
  const std::uint64_t n = in_height_, m = out_height_;
  std::uint64_t top = std::uint64_t(next_in_) * m, bottom = top + m;
  std::uint64_t row_end = (std::uint64_t(next_out_) + 1) * n;
  ++next_in_;
  std::size_t size = narrow_.size();
  float inside = static_cast<float>(double(std::min(bottom, row_end) - top) / double(n));
  for (std::size_t i = 0; i < size; ++i) sum_[i] += inside * narrow_[i];
  if (bottom < row_end) return nullptr;
  for (std::size_t i = 0; i < size; ++i) done_[i] = to_byte(sum_[i]);
  ++next_out_;
  float rest = static_cast<float>(double(bottom - row_end) / double(n));
  for (std::size_t i = 0; i < size; ++i) sum_[i] = rest * narrow_[i];
  return done_.data();
}

}  // namespace glimmet::client
