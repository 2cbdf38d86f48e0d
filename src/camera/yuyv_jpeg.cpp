#include "camera/yuyv_jpeg.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include "camera/message.h"
#include <jpeglib.h>

namespace glimmet::camera {
namespace {

constexpr int JPEG_QUALITY = 88;

std::uint8_t clamp_byte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN cannot occur, but stays at 0 too
  if (value > 255.0f) return 255;
  return static_cast<std::uint8_t>(value);  // truncates toward zero
}

struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's fatal errors come here; the encoder is left by longjmp, never by
// exit() or by unwinding through C frames.
[[noreturn]] void on_jpeg_error(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

}  // namespace

std::string_view trim_mjpeg(std::string_view frame) {
  std::size_t end = frame.size();
  while (end > 0 && frame[end - 1] == '\0') --end;
  if (end >= 2 && std::uint8_t(frame[end - 2]) == 0xFF && std::uint8_t(frame[end - 1]) == 0xD9)
    return frame.substr(0, end);
  for (std::size_t i = 0; i + 1 < frame.size(); ++i)
    if (std::uint8_t(frame[i]) == 0xFF && std::uint8_t(frame[i + 1]) == 0xD9) return frame.substr(0, i + 2);
  return frame;
}

Result<std::string> yuyv_to_rgb(std::string_view yuyv, std::uint32_t width, std::uint32_t height) {
  std::uint64_t pixels = std::uint64_t(width) * height;
  std::uint64_t expected = pixels * 2;
  if (yuyv.size() < expected) return fail(format_message("frame is {} bytes, expected {}", yuyv.size(), expected));
  std::string rgb(pixels * 3, '\0');
  auto* in = reinterpret_cast<const std::uint8_t*>(yuyv.data());
  auto* out = reinterpret_cast<std::uint8_t*>(rgb.data());
  // Group g holds pixels 2g and 2g + 1. An odd pixel count leaves the last
  // pixel without a pair: it stays black rather than reading past the frame.
  for (std::uint64_t g = 0; 2 * g + 1 < pixels; ++g) {
    const std::uint8_t* q = in + 4 * g;
    float u = float(q[1]) - 128.0f;
    float v = float(q[3]) - 128.0f;
    for (int k = 0; k < 2; ++k) {
      float y = q[k * 2];
      std::uint8_t* p = out + 3 * (2 * g + k);
      p[0] = clamp_byte(y + 1.402f * v);
      p[1] = clamp_byte(y - 0.344136f * u - 0.714136f * v);
      p[2] = clamp_byte(y + 1.772f * u);
    }
  }
  return rgb;
}

Result<std::string> encode_jpeg(std::string_view rgb, std::uint32_t width, std::uint32_t height) {
  std::uint64_t expected = std::uint64_t(width) * height * 3;
  if (rgb.size() < expected)
    return fail(format_message("encode jpeg: image data is {} bytes, expected {}", rgb.size(), expected));

  jpeg_compress_struct info{};
  ErrorTrap trap{};
  unsigned char* output = nullptr;
  unsigned long output_size = 0;
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_jpeg_error;
  if (setjmp(trap.jump)) {
    // The output buffer may have been moved by libjpeg since `output` was
    // last written; leaving it is safer than freeing a stale pointer.
    jpeg_destroy_compress(&info);
    return fail(format_message("encode jpeg: {}", trap.message));
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &output, &output_size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, JPEG_QUALITY, TRUE);
  // 4:2:0: luma at full resolution, both chroma planes halved both ways.
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 2;
  info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
  info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
  info.optimize_coding = FALSE;
  info.restart_interval = 0;
  info.restart_in_rows = 0;
  info.write_JFIF_header = TRUE;
  info.density_unit = 0;  // no density, only the 1:1 aspect
  info.X_density = 1;
  info.Y_density = 1;
  jpeg_start_compress(&info, TRUE);
  const auto* base = reinterpret_cast<const JSAMPLE*>(rgb.data());
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(base + std::size_t(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(output), output_size);
  std::free(output);
  return jpeg;
}

}  // namespace glimmet::camera
