#include "client/jpeg_fit.h"

#include <algorithm>
#include <cmath>
// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace glimmet::client {
namespace {

struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's fatal errors come here; the codec is left by longjmp, never by
// exit() or by unwinding through C frames.
[[noreturn]] void on_error(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

void quiet(j_common_ptr, int) {}

// The standard luminance table (ITU T.81, Annex K), in natural order like
// libjpeg's quant tables.
constexpr unsigned STD_LUMINANCE[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

struct Decoded {
  std::vector<std::uint8_t> pixels;  // rows of width * components bytes
  std::uint32_t width = 0, height = 0;
  int components = 0;
  int quality = 75;
  std::uint32_t original_width = 0, original_height = 0;
};

int quality_of(const jpeg_decompress_struct& info) {
  const JQUANT_TBL* table = info.quant_tbl_ptrs[0];
  if (!table) return 75;
  // libjpeg scales the standard table by S percent: S = 5000/q below 50, 200-2q from 50.
  double sum = 0;
  for (int i = 0; i < 64; ++i) sum += 100.0 * table->quantval[i] / STD_LUMINANCE[i];
  double scale = sum / 64;
  int quality = scale <= 100 ? static_cast<int>(std::lround((200 - scale) / 2)) : static_cast<int>(std::lround(5000 / scale));
  return std::clamp(quality, 1, 100);
}

// Decodes at scale num/8 (libjpeg-turbo's DCT scaling), as RGB or grey.
Result<Decoded> decode(const std::string& jpeg, unsigned scale_num, bool grey = false) {
  jpeg_decompress_struct info{};
  ErrorTrap trap{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_error;
  trap.manager.emit_message = quiet;
  Decoded out;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return fail(std::string("the picture could not be decoded: ") + trap.message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  out.original_width = info.image_width;
  out.original_height = info.image_height;
  out.quality = quality_of(info);
  info.out_color_space = grey || info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  info.scale_num = scale_num;
  info.scale_denom = 8;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.components = info.output_components;
  std::size_t stride = std::size_t(out.width) * out.components;
  out.pixels.resize(stride * out.height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

// Area-average resize: each output pixel is the mean of the source area it
// covers (fractional edges weighted), one axis at a time.
std::vector<std::uint8_t> resize_axis(const std::vector<std::uint8_t>& in, std::uint32_t count_in,
                                      std::uint32_t count_out, std::uint32_t lines, std::size_t step,
                                      std::size_t line_step_in, std::size_t line_step_out, int components,
                                      std::size_t out_size) {
  std::vector<std::uint8_t> out(out_size);
  double ratio = double(count_in) / count_out;
  std::vector<double> sum(components);
  for (std::uint32_t o = 0; o < count_out; ++o) {
    double begin = o * ratio, end = (o + 1) * ratio;
    auto first = static_cast<std::uint32_t>(begin);
    auto last = std::min<std::uint32_t>(count_in, static_cast<std::uint32_t>(std::ceil(end)));
    for (std::uint32_t line = 0; line < lines; ++line) {
      std::fill(sum.begin(), sum.end(), 0.0);
      for (std::uint32_t i = first; i < last; ++i) {
        double weight = std::min<double>(i + 1, end) - std::max<double>(i, begin);
        const std::uint8_t* px = in.data() + line * line_step_in + i * step;
        for (int c = 0; c < components; ++c) sum[c] += weight * px[c];
      }
      std::uint8_t* px = out.data() + line * line_step_out + o * step;
      for (int c = 0; c < components; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / ratio), 0L, 255L));
    }
  }
  return out;
}

std::vector<std::uint8_t> resize(const Decoded& in, std::uint32_t width, std::uint32_t height) {
  int n = in.components;
  // Width first (rows stay rows), then height (columns of the narrower picture).
  auto narrow = resize_axis(in.pixels, in.width, width, in.height, n, std::size_t(in.width) * n,
                            std::size_t(width) * n, n, std::size_t(width) * n * in.height);
  return resize_axis(narrow, in.height, height, width, std::size_t(width) * n, n, n, n,
                     std::size_t(width) * n * height);
}

Result<std::string> encode(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                           int components, int quality) {
  jpeg_compress_struct info{};
  ErrorTrap trap{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_error;
  trap.manager.emit_message = quiet;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(trap.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return fail(std::string("the resized picture could not be encoded: ") + trap.message);
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::size_t stride = std::size_t(width) * components;
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPROW>(pixels.data() + stride * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}

// Output size with the longer side `side`, aspect kept, never below 1.
std::pair<std::uint32_t, std::uint32_t> scaled(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  if (width >= height)
    return {side, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(height) * side / width)))};
  return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(width) * side / height))), side};
}

}  // namespace

Result<GreyThumbnail> grey_thumbnail(const std::string& jpeg) {
  auto decoded = decode(jpeg, 1, true);
  if (!decoded) return fail(decoded.error());
  return GreyThumbnail{std::move(decoded->pixels), decoded->width, decoded->height, decoded->original_width,
                       decoded->original_height};
}

int estimate_quality(const std::string& jpeg) {
  auto decoded = decode(jpeg, 1);
  return decoded ? decoded->quality : 75;
}

Result<Fitted> fit_jpeg(const std::string& jpeg, FitLimits limits) {
  // The header alone first: most pictures need nothing done.
  auto probe = decode(jpeg, 1);
  if (!probe) return fail(probe.error());
  std::uint32_t width = probe->original_width, height = probe->original_height;
  std::uint32_t longest = std::max(width, height);
  Fitted fitted{jpeg, width, height, width, height, false, probe->quality};
  bool too_big = limits.max_bytes > 0 && jpeg.size() > limits.max_bytes;
  if ((limits.max_side == 0 || longest <= limits.max_side) && !too_big) return fitted;

  std::uint32_t side = limits.max_side == 0 ? longest : std::min(longest, limits.max_side);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The smallest DCT scale whose picture is still at least the target size.
    unsigned num = 1;
    while (num < 8 && std::uint64_t(longest) * num / 8 < side) ++num;
    auto decoded = decode(jpeg, num);
    if (!decoded) return fail(decoded.error());
    auto [w, h] = scaled(width, height, side);
    auto pixels = decoded->width == w && decoded->height == h ? std::move(decoded->pixels) : resize(*decoded, w, h);
    auto encoded = encode(pixels, w, h, decoded->components, probe->quality);
    if (!encoded) return fail(encoded.error());
    fitted = Fitted{std::move(*encoded), w, h, width, height, true, probe->quality};
    if (limits.max_bytes == 0 || fitted.jpeg.size() <= limits.max_bytes || side <= 16) return fitted;
    // Bytes grow about with the area: shrink the side by the square root of the excess, with a margin.
    double factor = std::sqrt(double(limits.max_bytes) / fitted.jpeg.size()) * 0.95;
    side = std::max<std::uint32_t>(16, static_cast<std::uint32_t>(side * std::min(factor, 0.95)));
  }
  return fitted;
}

}  // namespace glimmet::client
