#include "image/huffman_tables.h"

#include <stdexcept>
#include <string>

#include "image/libjpeg_trap.h"

namespace glimmet::image {
namespace {

// One DHT segment: marker, length, class and id, the 16 code counts, the values.
void append_segment(std::string& out, const JHUFF_TBL& table, int table_class, int id) {
  std::size_t values = 0;
  for (int length = 1; length <= 16; ++length) values += table.bits[length];
  std::size_t size = 2 + 1 + 16 + values;
  out += "\xFF\xC4";
  out += char(size >> 8);
  out += char(size & 0xFF);
  out += char(table_class << 4 | id);
  for (int length = 1; length <= 16; ++length) out += char(table.bits[length]);
  out.append(reinterpret_cast<const char*>(table.huffval), values);
}

// libjpeg's compressor starts out with the standard tables.
std::string make_tables() {
  jpeg_compress_struct info{};
  LibjpegTrap trap{};
  info.err = catch_errors(trap);
  if (setjmp(trap.jump)) {
    // Only running out of memory can get here.
    jpeg_destroy_compress(&info);
    throw std::runtime_error(trap.message);
  }
  jpeg_create_compress(&info);
  info.in_color_space = JCS_YCbCr;
  info.input_components = 3;
  jpeg_set_defaults(&info);
  std::string segments;
  for (int id : {0, 1}) {
    append_segment(segments, *info.dc_huff_tbl_ptrs[id], 0, id);
    append_segment(segments, *info.ac_huff_tbl_ptrs[id], 1, id);
  }
  jpeg_destroy_compress(&info);
  return segments;
}

}  // namespace

std::string_view standard_huffman_tables() {
  static const std::string tables = make_tables();
  return tables;
}

}  // namespace glimmet::image
