#pragma once
// Pixels made into JPEG byte strings: a webcam's YUYV converted to RGB for the
// encoder, NV12 planes handed to it as they are, a screen still's RGB. Every
// frame Glimmet encodes itself comes from here, with one setup: baseline JFIF
// at quality 88, 4:2:0, the standard Huffman tables, no restart markers, no
// density. (MJPEG buffers are cut by image/jpeg_span.h, not re-encoded.)
//
// Widths and heights are pixels (1..65500, JPEG's own limit; 0 is the
// encoder's error). CPU work, reentrant: callers that serve connections run it
// on the runtime's CPU pool, the camera service on its camera thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::image {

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

// NV12 (the luma plane, then one row of interleaved U, V per two rows) as
// baseline JFIF with the same settings as encode_jpeg, its 4:2:0 planes given
// to the encoder as they are: no conversion and no whole-image copy. The luma
// plane is `width` bytes a row and `height` rows, or, when the buffer is
// exactly that size, rows rounded up to a multiple of 16 (as drivers that
// allocate whole macroblocks deliver 1080p). Fewer bytes is an error.
Result<std::string> nv12_to_jpeg(std::string_view nv12, std::uint32_t width, std::uint32_t height);

}  // namespace glimmet::image
