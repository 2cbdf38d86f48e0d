#include "image/jpeg_fit.h"

#include <algorithm>
#include <cmath>
// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "image/area_resize.h"

namespace glimmet::image {
namespace {

// Where libjpeg's errors go. A fatal error, and a picture that reads more
// scans than MAX_SCANS, leave the codec by longjmp to the `trapped` call that
// is running: never by exit(), never by unwinding through C frames.
struct Trap {
  jpeg_error_mgr manager;  // first: libjpeg hands it back as info->err
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool in_decoder = false;
  bool too_many_scans = false;
  char message[JMSG_LENGTH_MAX] = {};
};

Trap& trap_of(j_common_ptr info) { return *reinterpret_cast<Trap*>(info->err); }

[[noreturn]] void on_error(j_common_ptr info) {
  Trap& trap = trap_of(info);
  trap.in_decoder = info->is_decompressor;
  (*info->err->format_message)(info, trap.message);
  std::longjmp(trap.jump, 1);
}

// Warnings (corrupt data that libjpeg reads past) are not failures.
void quiet(j_common_ptr, int) {}

void count_scans(j_common_ptr info) {
  if (!info->is_decompressor || reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= MAX_SCANS) return;
  Trap& trap = trap_of(info);
  trap.in_decoder = true;
  trap.too_many_scans = true;
  std::longjmp(trap.jump, 1);
}

// Runs `steps` with the trap armed; false when libjpeg failed in them. An
// error skips every frame between the failing call and here, so `steps` (and
// what it calls between libjpeg calls) owns nothing with a destructor: buffers
// and objects live in the caller.
template <class F>
bool trapped(Trap& trap, F&& steps) {
  if (setjmp(trap.jump)) return false;
  steps();
  return true;
}

std::string too_many_pixels(std::uint32_t width, std::uint32_t height) {
  return "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels, more than Glimmet decodes (" + std::to_string(MAX_DECODED_PIXELS / 1'000'000) + " megapixels)";
}

using Refusal = std::unexpected<FitRefusal>;

Refusal too_large(std::string text) { return Refusal(FitRefusal{FitRefusal::TooLarge, std::move(text)}); }

// The failure as a sentence of this system, libjpeg's own text only where it
// names a fault of the file this cannot word better.
Refusal failure_of(const Trap& trap, const jpeg_decompress_struct& info) {
  if (!trap.in_decoder)
    return Refusal(
        FitRefusal{FitRefusal::Failed, std::string("the resized picture could not be encoded: ") + trap.message});
  if (trap.too_many_scans)
    return too_large("the picture has more than " + std::to_string(MAX_SCANS) + " progressive scans, more than Glimmet reads");
  switch (trap.manager.msg_code) {
    case JERR_IMAGE_TOO_BIG:
      return too_large(too_many_pixels(info.image_width, info.image_height));
    case JERR_NO_BACKING_STORE:
    case JERR_OUT_OF_MEMORY:
      return too_large("decoding the picture (" + std::to_string(info.image_width) + "x" +
                       std::to_string(info.image_height) +
                       ", progressive or in separate scans, which keeps every coefficient at once) needs more than " +
                       std::to_string(DECODER_MEMORY >> 20) + " MB, more than Glimmet gives one picture");
    default:
      break;
  }
  auto unreadable = [](std::string text) { return Refusal(FitRefusal{FitRefusal::Unreadable, std::move(text)}); };
  switch (trap.manager.msg_code) {
    case JERR_NO_SOI:
      return unreadable("the bytes are not a JPEG picture (they do not begin with FF D8)");
    case JERR_NO_IMAGE:
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
      return unreadable("the JPEG holds no picture: it ends before its image data");
    case JERR_EMPTY_IMAGE:
      return unreadable("the picture's frame header gives it no pixels");
    default:
      return unreadable(std::string("the picture could not be decoded: ") + trap.message);
  }
}

using Step = std::expected<void, FitRefusal>;

// One bounded decode: header first (refused over the pixel budget), then rows.
class Decoder {
 public:
  Decoder() {
    info_.err = jpeg_std_error(&trap_.manager);
    trap_.manager.error_exit = on_error;
    trap_.manager.emit_message = quiet;
    trap_.progress.progress_monitor = count_scans;
  }
  ~Decoder() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads the markers up to the first scan. No marker is kept (none is asked
  // for with jpeg_save_markers), so APPn and COM segments cost no memory.
  Step read_header(const std::string& jpeg) {
    bool ok = trapped(trap_, [&] {
      jpeg_create_decompress(&info_);
      created_ = true;
      info_.mem->max_memory_to_use = DECODER_MEMORY;
      info_.progress = &trap_.progress;
      jpeg_mem_src(&info_, reinterpret_cast<const unsigned char*>(jpeg.data()),
                   static_cast<unsigned long>(jpeg.size()));
      jpeg_read_header(&info_, TRUE);
    });
    if (!ok) return failure();
    if (std::uint64_t(info_.image_width) * info_.image_height > MAX_DECODED_PIXELS)
      return too_large(too_many_pixels(info_.image_width, info_.image_height));
    return {};
  }

  // Starts decoding at scale num/8, as RGB (grey stays grey) or as grey.
  Step start(unsigned scale_num, bool grey) {
    info_.out_color_space = grey || info_.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info_.scale_num = scale_num;
    info_.scale_denom = 8;
    info_.dct_method = JDCT_ISLOW;
    if (!trapped(trap_, [&] { jpeg_start_decompress(&info_); })) return failure();
    return {};
  }

  jpeg_decompress_struct& info() { return info_; }
  Trap& trap() { return trap_; }
  Refusal failure() const { return failure_of(trap_, info_); }

 private:
  Trap trap_;
  jpeg_decompress_struct info_{};
  bool created_ = false;
};

// The standard luminance table (ITU T.81, Annex K), in natural order like
// libjpeg's quant tables.
constexpr unsigned STD_LUMINANCE[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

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

// The largest output whose Huffman tables are made for it (12 MB of coefficients).
constexpr std::uint64_t OPTIMIZED_PIXELS = 4'000'000;

// The encoder's output, written straight into a string the caller owns and
// sizes (so nothing is lost or freed twice when the encoder fails half-way).
struct StringSink {
  jpeg_destination_mgr manager;  // first: libjpeg hands it back as info->dest
  std::string* bytes;
};

void sink_start(j_compress_ptr info) {
  auto* sink = reinterpret_cast<StringSink*>(info->dest);
  sink->manager.next_output_byte = reinterpret_cast<JOCTET*>(sink->bytes->data());
  sink->manager.free_in_buffer = sink->bytes->size();
}

// Called when the buffer is full: doubles it. A failed allocation becomes a
// libjpeg error once the exception is gone.
boolean sink_grow(j_compress_ptr info) {
  auto* sink = reinterpret_cast<StringSink*>(info->dest);
  std::size_t used = sink->bytes->size();
  bool grown = false;
  try {
    sink->bytes->resize(used * 2);
    grown = true;
  } catch (...) {
  }
  if (!grown) ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
  sink->manager.next_output_byte = reinterpret_cast<JOCTET*>(sink->bytes->data()) + used;
  sink->manager.free_in_buffer = sink->bytes->size() - used;
  return TRUE;
}

void sink_end(j_compress_ptr info) {
  auto* sink = reinterpret_cast<StringSink*>(info->dest);
  sink->bytes->resize(sink->bytes->size() - sink->manager.free_in_buffer);
}

struct CompressGuard {
  jpeg_compress_struct* info;
  bool created = false;
  ~CompressGuard() {
    if (created) jpeg_destroy_compress(info);
  }
};

// Output size with the longer side `side`, aspect kept, never below 1.
std::pair<std::uint32_t, std::uint32_t> scaled(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
  if (width >= height)
    return {side, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(height) * side / width)))};
  return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(double(width) * side / height))), side};
}

// Decodes at the scale for `side`, shrinks to `side` on the longer side and
// encodes at `quality`: rows stream from decoder to encoder.
FitResult shrink(const std::string& jpeg, std::uint32_t side, int quality) {
  Decoder decoder;
  if (auto header = decoder.read_header(jpeg); !header) return Refusal(header.error());
  jpeg_decompress_struct& in = decoder.info();
  std::uint32_t width = in.image_width, height = in.image_height;
  if (auto started = decoder.start(decode_scale(std::max(width, height), side), false); !started)
    return Refusal(started.error());
  auto [w, h] = scaled(width, height, side);
  // The decoder's size is never below the target; clamped all the same.
  AreaResize resize(in.output_width, in.output_height, std::min(w, std::uint32_t(in.output_width)),
                    std::min(h, std::uint32_t(in.output_height)), in.output_components);
  std::vector<std::uint8_t> row(std::size_t(in.output_width) * in.output_components);

  jpeg_compress_struct out{};
  out.err = in.err;  // one trap for both: it tells which of them failed
  CompressGuard guard{&out};
  // A quarter of a byte a pixel holds most pictures at model quality; more is grown.
  std::string encoded(std::size_t(resize.out_width()) * resize.out_height() / 4 + 4096, '\0');
  StringSink sink{{}, &encoded};
  sink.manager.init_destination = sink_start;
  sink.manager.empty_output_buffer = sink_grow;
  sink.manager.term_destination = sink_end;
  bool ok = trapped(decoder.trap(), [&] {
    jpeg_create_compress(&out);
    guard.created = true;
    out.dest = &sink.manager;
    out.image_width = resize.out_width();
    out.image_height = resize.out_height();
    out.input_components = in.output_components;
    out.in_color_space = in.output_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&out);
    jpeg_set_quality(&out, quality, TRUE);
    // Huffman tables made for this picture: about 8 % fewer bytes for about
    // 15 % more encoding time. The encoder then keeps every coefficient for
    // its second pass (3 bytes a pixel), so only pictures of a model's size do.
    out.optimize_coding = std::uint64_t(out.image_width) * out.image_height <= OPTIMIZED_PIXELS;
    jpeg_start_compress(&out, TRUE);
    JSAMPROW input = row.data();
    while (in.output_scanline < in.output_height) {
      jpeg_read_scanlines(&in, &input, 1);
      if (const std::uint8_t* done = resize.push(input)) {
        auto output = const_cast<JSAMPROW>(done);
        jpeg_write_scanlines(&out, &output, 1);
      }
    }
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
  });
  if (!ok) return decoder.failure();
  Fitted fitted;
  fitted.jpeg = std::move(encoded);
  fitted.width = resize.out_width();
  fitted.height = resize.out_height();
  fitted.original_width = width;
  fitted.original_height = height;
  fitted.resized = true;
  fitted.quality = quality;
  fitted.decoded_width = in.output_width;
  fitted.decoded_height = in.output_height;
  return fitted;
}

}  // namespace

unsigned decode_scale(std::uint32_t longest, std::uint32_t side) {
  // Only the scales libjpeg-turbo's SIMD code serves: at 7/8, 6/8... its
  // plain-C transforms take longer than a full decode.
  unsigned num = 1;
  while (num < 8 && (std::uint64_t(longest) * num + 7) / 8 < side) num *= 2;
  return num;
}

Result<GreyThumbnail> grey_thumbnail(const std::string& jpeg) {
  Decoder decoder;
  if (auto header = decoder.read_header(jpeg); !header) return fail(header.error().text);
  if (auto started = decoder.start(1, true); !started) return fail(started.error().text);
  jpeg_decompress_struct& info = decoder.info();
  GreyThumbnail thumbnail;
  thumbnail.width = info.output_width;
  thumbnail.height = info.output_height;
  thumbnail.original_width = info.image_width;
  thumbnail.original_height = info.image_height;
  thumbnail.pixels.resize(std::size_t(info.output_width) * info.output_height);
  std::uint8_t* pixels = thumbnail.pixels.data();
  bool ok = trapped(decoder.trap(), [&] {
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = pixels + std::size_t(info.output_width) * info.output_scanline;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
  });
  if (!ok) return fail(decoder.failure().error().text);
  return thumbnail;
}

int estimate_quality(const std::string& jpeg) {
  Decoder decoder;
  return decoder.read_header(jpeg) ? quality_of(decoder.info()) : 75;
}

FitResult fit_jpeg(const std::string& jpeg, FitLimits limits) {
  // The header alone first: most pictures need nothing done.
  std::uint32_t width = 0, height = 0;
  int source_quality = 75;
  {
    Decoder decoder;
    if (auto header = decoder.read_header(jpeg); !header) return Refusal(header.error());
    width = decoder.info().image_width;
    height = decoder.info().image_height;
    source_quality = quality_of(decoder.info());
  }
  std::uint32_t longest = std::max(width, height);
  Fitted fitted{jpeg, width, height, width, height, false, source_quality, source_quality, 0, 0};
  bool too_big = limits.max_bytes > 0 && jpeg.size() > limits.max_bytes;
  if ((limits.max_side == 0 || longest <= limits.max_side) && !too_big) return fitted;

  int quality = std::min(MODEL_QUALITY, source_quality);
  std::uint32_t side = limits.max_side == 0 ? longest : std::min(longest, limits.max_side);
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto shrunk = shrink(jpeg, side, quality);
    if (!shrunk) return shrunk;
    fitted = std::move(*shrunk);
    fitted.source_quality = source_quality;
    if (limits.max_bytes == 0 || fitted.jpeg.size() <= limits.max_bytes || side <= 16) return fitted;
    // Bytes grow about with the area: shrink the side by the square root of the excess, with a margin.
    double factor = std::sqrt(double(limits.max_bytes) / fitted.jpeg.size()) * 0.95;
    side = std::max<std::uint32_t>(16, static_cast<std::uint32_t>(side * std::min(factor, 0.95)));
  }
  return fitted;
}

}  // namespace glimmet::image
