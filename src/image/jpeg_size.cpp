#include "image/jpeg_size.h"

namespace glimmet::image {

std::optional<PixelSize> jpeg_size(std::string_view jpeg) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  auto u16 = [&](std::size_t i) { return static_cast<std::uint32_t>(byte(i) << 8 | byte(i + 1)); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size()) {
    if (byte(at) != 0xFF) return std::nullopt;
    std::uint8_t marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    // Markers without a length: TEM and RST0..7 (SOI/EOI cannot appear here).
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before any frame header
    std::uint32_t length = u16(at + 2);
    if (length < 2) return std::nullopt;
    bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      // length(2) precision(1) height(2) width(2)
      if (length < 7 || at + 9 > jpeg.size()) return std::nullopt;
      return PixelSize{u16(at + 7), u16(at + 5)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::string pixel_size_text(std::string_view jpeg) {
  auto size = jpeg_size(jpeg);
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "unknown size";
}

}  // namespace glimmet::image
