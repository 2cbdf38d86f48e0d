#include "decoded_jpeg.h"

#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>

#include "camera/focus_sweep.h"

namespace glimmet::test {
namespace {

struct Trap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* trap = reinterpret_cast<Trap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

}  // namespace

DecodedJpeg decode_jpeg(const std::string& bytes) {
  DecodedJpeg out;
  jpeg_decompress_struct info{};
  Trap trap{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_error;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    out.ok = false;
    out.error = trap.message;
    return out;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  out.jfif = info.saw_JFIF_marker;
  out.density_unit = info.density_unit;
  out.x_density = info.X_density;
  out.y_density = info.Y_density;
  out.restart_interval = info.restart_interval;
  if (info.num_components == 3) {
    out.luma_h = info.comp_info[0].h_samp_factor;
    out.luma_v = info.comp_info[0].v_samp_factor;
    out.chroma_h = info.comp_info[1].h_samp_factor;
    out.chroma_v = info.comp_info[1].v_samp_factor;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.components = info.num_components;
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out.rgb.data() + std::size_t(info.output_scanline) * out.width * 3);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  out.ok = true;
  return out;
}

double decoded_sharpness(const DecodedJpeg& image) {
  camera::Frame frame{image.width, image.height, camera::PixelFormat::RawRgb, image.rgb};
  return camera::frame_sharpness(frame);
}

}  // namespace glimmet::test
