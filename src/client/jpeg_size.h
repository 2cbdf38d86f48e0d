#pragma once
// The pixel size of a JPEG, read from its start-of-frame marker.
#include <cstdint>
#include <optional>
#include <string_view>

namespace glimmet::client {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Walks the marker segments from SOI to the first SOFn (C0..CF except the
// DHT C4, JPG C8 and DAC CC markers). Nothing when the bytes are not a JPEG or
// end before a frame header.
std::optional<PixelSize> jpeg_size(std::string_view jpeg);

}  // namespace glimmet::client
