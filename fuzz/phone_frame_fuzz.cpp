// A phone's frame stream on arbitrary bytes: the input is cut into WebSocket
// messages (each a little-endian 16-bit length, then that many bytes); every
// message the frame check accepts becomes the live source's frame, the others
// are dropped. An accepted message's frame is the complete JPEG it begins
// with, and the source must then hold the last such frame, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "connect/phone_frame.h"
#include "image/jpeg_span.h"
#include "live/live_store.h"

using namespace glimmet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  live::LiveTable table;
  auto source = table.open_live_source("phone");
  std::optional<std::string> last;
  while (input.size() >= 2) {
    std::size_t length = static_cast<unsigned char>(input[0]) | static_cast<std::size_t>(static_cast<unsigned char>(input[1])) << 8;
    input.remove_prefix(2);
    std::string_view message = input.substr(0, length);
    input.remove_prefix(message.size());
    auto frame = connect::phone_frame(message);
    if (!frame) continue;
    auto span = image::find_jpeg(message);
    if (!span || span->begin != 0 || *frame != image::frame_of(message, *span)) std::abort();
    source->push_frame(*frame);
    last = std::move(frame);
  }
  auto held = table.latest_frame_of("phone");
  if (held.has_value() != last.has_value()) std::abort();
  if (held && **held != *last) std::abort();
  table.close_live_source(source);
  return 0;
}
