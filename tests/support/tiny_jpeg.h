#pragma once
// The smallest real JPEG the tests need, for frames whose picture does not
// matter: header-only, so that stand-in programs can write it too.
#include <string>
#include <string_view>

namespace glimmet::test {

// A complete baseline JPEG of 141 bytes (an 8 × 8 mid-grey picture coded with
// one-code Huffman tables), with `comment` in COM segments right after its
// FF D8 (4 bytes more per segment of up to 65,533 bytes).
inline std::string tiny_jpeg(std::string_view comment = {}) {
  using namespace std::string_view_literals;
  std::string jpeg("\xFF\xD8"sv);
  while (!comment.empty()) {
    std::string_view part = comment.substr(0, 65533);
    comment.remove_prefix(part.size());
    std::size_t length = part.size() + 2;
    jpeg += "\xFF\xFE"sv;
    jpeg += char(length >> 8);
    jpeg += char(length & 0xFF);
    jpeg += part;
  }
  jpeg += "\xFF\xDB\x00\x43\x00"sv;  // quantisation table 0: all ones
  jpeg.append(64, '\x01');
  jpeg += "\xFF\xC0\x00\x0B\x08\x00\x08\x00\x08\x01\x01\x11\x00"sv;  // 8 × 8, one component
  // DC and AC table 0: one code of one bit, for category 0 and for end of block.
  for (char table_class : {'\x00', '\x10'}) {
    jpeg += "\xFF\xC4\x00\x14"sv;
    jpeg += table_class;
    jpeg += '\x01';
    jpeg.append(15, '\x00');
    jpeg += '\x00';
  }
  jpeg += "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"sv;
  jpeg += "\x3F"sv;  // the one block: DC difference 0, end of block, padded with ones
  jpeg += "\xFF\xD9"sv;
  return jpeg;
}

}  // namespace glimmet::test
