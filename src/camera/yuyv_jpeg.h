#pragma once
// Turning captured frames into JPEG byte strings: converting YUYV to RGB for
// the JPEG encoder. (MJPEG buffers are cut by jpeg/jpeg_span.h.)
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::camera {

// Full-range YCbCr (JFIF) to RGB, 3 bytes per pixel. Only the first
// width × height × 2 bytes are read; fewer is an error.
Result<std::string> yuyv_to_rgb(std::string_view yuyv, std::uint32_t width, std::uint32_t height);

// Baseline JFIF at quality 88, 4:2:0, standard tables, no restart markers.
Result<std::string> encode_jpeg(std::string_view rgb, std::uint32_t width, std::uint32_t height);

// Whether an encoded JPEG carries its Huffman tables. MJPEG frames of UVC
// webcams often leave them out: decoders then assume the standard tables,
// which are the ones the encoder codes with.
enum class HuffmanTables { Included, Omitted };

// The bytes of encode_jpeg(yuyv_to_rgb(...)) with the same errors, without the
// whole RGB image: rows are converted a few at a time as the encoder takes them.
Result<std::string> yuyv_to_jpeg(std::string_view yuyv, std::uint32_t width, std::uint32_t height,
                                 HuffmanTables tables = HuffmanTables::Included);

}  // namespace glimmet::camera
