#pragma once
// The standard Huffman tables of the JPEG standard (ITU-T T.81, Annex K.3),
// which decoders assume for MJPEG frames that carry none.
#include <string_view>

namespace glimmet::image {

// The four tables as DHT segments, one per table, in the order libjpeg
// writes them: luminance DC (class 0, id 0), luminance AC (class 1, id 0),
// chrominance DC (class 0, id 1), chrominance AC (class 1, id 1): 432 bytes.
std::string_view standard_huffman_tables();

}  // namespace glimmet::image
