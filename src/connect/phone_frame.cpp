#include "connect/phone_frame.h"

namespace glimmet::connect {

bool is_jpeg_frame(std::string_view message) {
  return message.size() >= 4 && static_cast<unsigned char>(message[0]) == 0xFF &&
         static_cast<unsigned char>(message[1]) == 0xD8;
}

}  // namespace glimmet::connect
