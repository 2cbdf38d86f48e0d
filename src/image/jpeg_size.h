#pragma once
// The pixel size of a JPEG, read from its start-of-frame marker: no decoding,
// a few bytes looked at. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glimmet::image {

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Walks the marker segments from SOI to the first SOFn (C0..CF except the
// DHT C4, JPG C8 and DAC CC markers). Nothing when the bytes are not a JPEG or
// end before a frame header.
std::optional<PixelSize> jpeg_size(std::string_view jpeg);

// "1920x1080" from the JPEG's frame header, or "unknown size".
std::string pixel_size_text(std::string_view jpeg);

}  // namespace glimmet::image
