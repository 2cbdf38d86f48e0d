#pragma once
// Shrinking a picture by area average, row by row as a decoder hands its rows
// over: each output pixel is the mean of the source area it covers, source
// pixels cut by its edges counted by the part inside. Memory is a few rows,
// whatever the picture's height.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace glimmet::image {

class AreaResize {
 public:
  // From in_width x in_height to out_width x out_height pixels of `components`
  // bytes each (1 grey, 3 RGB, 4 RGBX: the fastest, four lanes a pixel).
  // Only shrinks: each output side is 1..its input side.
  AreaResize(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width, std::uint32_t out_height,
             int components);

  // Takes the next input row (in_width * components bytes). Returns the
  // output row this row completed (out_width * components bytes, valid until
  // the next call), or nullptr; input rows complete output rows in order, the
  // last input row the last output row.
  const std::uint8_t* push(const std::uint8_t* row);

  std::uint32_t out_width() const { return out_width_; }
  std::uint32_t out_height() const { return out_height_; }

 private:
  std::uint32_t in_width_, in_height_, out_width_, out_height_;
  int components_;
  // Per output column: its first source column and how many it covers, and
  // where its weights start in `weights_`; each weight is the covered part of
  // the source pixel divided by the output pixel's width, so they sum to 1.
  std::vector<std::uint32_t> first_, count_, offset_;
  std::vector<float> weights_;
  std::vector<float> sum_;     // the input rows of the output row being gathered, weighted, full width
  std::vector<float> narrow_;  // that row narrowed to the output width
  std::vector<std::uint8_t> done_;
  std::uint32_t next_in_ = 0, next_out_ = 0;
};

}  // namespace glimmet::image
