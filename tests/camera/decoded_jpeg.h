#pragma once
// A libjpeg decoder for checking the JPEG files the camera layer makes.
#include <cstdint>
#include <string>

namespace glimmet::test {

struct DecodedJpeg {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0, height = 0;
  int components = 0;
  std::string rgb;  // 3 bytes per pixel
  // From the headers.
  int density_unit = -1, x_density = 0, y_density = 0;
  bool jfif = false;
  unsigned restart_interval = 0;
  int luma_h = 0, luma_v = 0, chroma_h = 0, chroma_v = 0;
};

DecodedJpeg decode_jpeg(const std::string& bytes);

// Variance of the Laplacian of the decoded image's red channel (the measure of
// the focus sweep, over an RGB image).
double decoded_sharpness(const DecodedJpeg& image);

}  // namespace glimmet::test
