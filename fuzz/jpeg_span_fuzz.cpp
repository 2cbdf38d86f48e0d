// The JPEG reader on arbitrary bytes. The resumable scanner fed the bytes in
// pieces whose sizes the input chooses finds what one scan finds; a span lies
// within the input, starts with FF D8 and ends with FF D9; its frame (tables
// added when it had none) is one whole image by itself; the frame check
// accepts exactly an image at the first byte. And libjpeg, reading a frame
// the reader calls complete, never runs out of data in it nor finds no image
// in it: an error of its own about the content (a bad table, an unsupported
// marker) is allowed, a frame cut short or holding no picture is not.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <jpeglib.h>
#include <jerror.h>

#include "image/jpeg_span.h"

using namespace glimmet::image;

namespace {

struct Trap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool ran_out = false;  // libjpeg needed bytes past the end of the frame
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }

void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<Trap*>(info->err)->ran_out = true;
}

// libjpeg reads the frame's headers and, for pictures up to 512 × 512, the
// coded data of every scan to the end of the image.
void check_with_libjpeg(const std::string& frame) {
  jpeg_decompress_struct info{};
  Trap trap{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_error;
  trap.manager.emit_message = on_message;
  if (setjmp(trap.jump)) {
    // Only a content error: running out of data ends in a fake end of image,
    // which before a scan is "no image".
    if (trap.manager.msg_code == JERR_NO_IMAGE) std::abort();
    jpeg_destroy_decompress(&info);
    return;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = 64L << 20;
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
  jpeg_read_header(&info, TRUE);
  if (std::uint64_t(info.image_width) * info.image_height <= 512 * 512) jpeg_read_coefficients(&info);
  jpeg_destroy_decompress(&info);
  if (trap.ran_out) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the piece sizes; the rest is the body.
  unsigned seed = data[0];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  auto span = find_jpeg(body);
  if (span) {
    if (span->begin + 4 > span->end || span->end > body.size()) std::abort();
    if (body.substr(span->begin, 2) != "\xFF\xD8" || body.substr(span->end - 2, 2) != "\xFF\xD9") std::abort();
    if (span->tables_missing_at && (*span->tables_missing_at <= span->begin || *span->tables_missing_at >= span->end))
      std::abort();
    std::string frame = frame_of(body, *span);
    if (find_jpeg(frame) != Span{0, frame.size(), std::nullopt}) std::abort();
    check_with_libjpeg(frame);
  }
  auto checked = check_jpeg(std::string(body));
  if (checked.has_value() != (span && span->begin == 0)) std::abort();
  if (checked && *checked != frame_of(body, *span)) std::abort();

  JpegScanner scanner;
  std::optional<Span> found;
  std::size_t seen = 0;
  while (seen < body.size() && !found) {
    seed = seed * 1103515245u + 12345u;
    seen = std::min(body.size(), seen + 1 + (seed >> 16) % 64);
    found = scanner.scan(body.substr(0, seen));
  }
  if (found != span) std::abort();
  return 0;
}
