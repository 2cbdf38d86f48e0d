#include "image/encode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "image/yuyv_rgb.h"
#include "image/libjpeg_trap.h"

namespace glimmet::image {
namespace {

constexpr int JPEG_QUALITY = 88;

// Rows handed to the encoder per call when it reads converted YUYV: one
// 4:2:0 row group of blocks (16 rows), small enough to stay in cache.
constexpr std::uint32_t ROWS_PER_BATCH = 16;

// The one encoder setup: baseline JFIF at quality 88, 4:2:0, the standard
// Huffman tables, no restart markers, no density. `input` is JCS_RGB for
// pixels, or JCS_YCbCr for planes handed over as raw data.
void set_up_encoder(jpeg_compress_struct& info, std::uint32_t width, std::uint32_t height, J_COLOR_SPACE input) {
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = input;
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
}

Status check_yuyv_size(std::string_view yuyv, std::uint64_t pixels) {
  std::uint64_t expected = pixels * 2;
  if (yuyv.size() < expected) return fail("frame is " + std::to_string(yuyv.size()) + " bytes, expected " + std::to_string(expected));
  return {};
}

// Writes the RGB of pixels [first, first + count) of a frame of `pixels`
// pixels. Pixel p is in group p / 2, so with an odd width a row can start or
// end in the middle of a group. An odd pixel count leaves the last pixel
// without a pair: it comes out black rather than reading past the frame.
void convert_pixels(const std::uint8_t* yuyv, std::uint64_t pixels, std::uint64_t first, std::uint64_t count,
                    std::uint8_t* out) {
  std::uint64_t p = first, end = first + count;
  if (p < end && p % 2 == 1) {
    const std::uint8_t* group = yuyv + 2 * (p - 1);
    yuyv::convert_pixel(group[2], group[1], group[3], out);
    out += 3, ++p;
  }
  std::uint64_t groups = (end - p) / 2;
  yuyv::convert_groups(yuyv::best_kernel(), yuyv + 2 * p, out, groups);
  out += 6 * groups, p += 2 * groups;
  if (p < end) {
    const std::uint8_t* group = yuyv + 2 * p;
    if (p + 1 < pixels)
      yuyv::convert_pixel(group[0], group[1], group[3], out);
    else
      out[0] = out[1] = out[2] = 0;
  }
}

// One run of the encoder, set up by set_up_encoder for `input`: `write(info)`
// hands it every row, as scanlines or, with `raw`, as raw data. libjpeg's
// errors come back here by longjmp, through `write`, which must therefore
// hold no object with a destructor. With HuffmanTables::Omitted the file leaves
// out its Huffman tables (still coding with them).
template <class Write>
Result<std::string> run_encoder(std::uint32_t width, std::uint32_t height, J_COLOR_SPACE input, bool raw,
                                HuffmanTables tables, Write&& write) {
  jpeg_compress_struct info{};
  LibjpegTrap trap{};
  unsigned char* output = nullptr;
  unsigned long output_size = 0;
  info.err = catch_errors(trap);
  if (setjmp(trap.jump)) {
    // The output buffer may have been moved by libjpeg since `output` was
    // last written; leaving it is safer than freeing a stale pointer.
    jpeg_destroy_compress(&info);
    return fail(std::string("encode jpeg: ") + trap.message);
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &output, &output_size);
  set_up_encoder(info, width, height, input);
  info.raw_data_in = raw ? TRUE : FALSE;
  // Tables marked as sent are left out of the file.
  if (tables == HuffmanTables::Omitted)
    for (int i = 0; i < 2; ++i) info.dc_huff_tbl_ptrs[i]->sent_table = info.ac_huff_tbl_ptrs[i]->sent_table = TRUE;
  jpeg_start_compress(&info, tables == HuffmanTables::Included);
  write(info);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(output), output_size);
  std::free(output);
  return jpeg;
}

// Rows of pixels to the encoder. `fill(rows, first, count)` supplies image
// rows [first, first + count) by setting rows[0 .. count). With
// `with_scratch` the entries arrive pointing at up to ROWS_PER_BATCH scratch
// rows of width × 3 bytes, which fill writes; without it fill is asked for one
// row at a time and points rows[0] at its own row. The output does not depend
// on the batching.
template <class Fill>
Result<std::string> compress(std::uint32_t width, std::uint32_t height, bool with_scratch, Fill&& fill,
                             HuffmanTables tables = HuffmanTables::Included) {
  return run_encoder(width, height, JCS_RGB, false, tables, [&](jpeg_compress_struct& info) {
    // Allocated only now that libjpeg has accepted the dimensions, from its
    // own pool so that an error (a longjmp) frees it too.
    JSAMPARRAY scratch = nullptr;
    if (with_scratch)
      scratch = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                          JDIMENSION(width) * 3, JDIMENSION(ROWS_PER_BATCH));
    JSAMPROW rows[ROWS_PER_BATCH];
    const std::uint32_t batch = with_scratch ? ROWS_PER_BATCH : 1;
    while (info.next_scanline < info.image_height) {
      std::uint32_t first = info.next_scanline;
      std::uint32_t count = std::min(batch, height - first);
      for (std::uint32_t i = 0; i < count; ++i) rows[i] = scratch ? scratch[i] : nullptr;
      fill(rows, first, count);
      jpeg_write_scanlines(&info, rows, count);
    }
  });
}

}  // namespace

Result<std::string> yuyv_to_rgb(std::string_view yuyv, std::uint32_t width, std::uint32_t height) {
  std::uint64_t pixels = std::uint64_t(width) * height;
  if (auto size = check_yuyv_size(yuyv, pixels); !size) return fail(size.error());
  std::string rgb(pixels * 3, '\0');
  convert_pixels(reinterpret_cast<const std::uint8_t*>(yuyv.data()), pixels, 0, pixels,
                 reinterpret_cast<std::uint8_t*>(rgb.data()));
  return rgb;
}

Result<std::string> encode_jpeg(std::string_view rgb, std::uint32_t width, std::uint32_t height) {
  std::uint64_t expected = std::uint64_t(width) * height * 3;
  if (rgb.size() < expected)
    return fail("encode jpeg: image data is " + std::to_string(rgb.size()) + " bytes, expected " + std::to_string(expected));
  auto* base = reinterpret_cast<JSAMPLE*>(const_cast<char*>(rgb.data()));
  return compress(width, height, false, [&](JSAMPROW* rows, std::uint32_t first, std::uint32_t) {
    rows[0] = base + std::size_t(first) * width * 3;
  });
}

Result<std::string> yuyv_to_jpeg(std::string_view yuyv, std::uint32_t width, std::uint32_t height,
                                 HuffmanTables tables) {
  std::uint64_t pixels = std::uint64_t(width) * height;
  if (auto size = check_yuyv_size(yuyv, pixels); !size) return fail(size.error());
  auto* in = reinterpret_cast<const std::uint8_t*>(yuyv.data());
  return compress(
      width, height, true,
      [&](JSAMPROW* rows, std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
          convert_pixels(in, pixels, std::uint64_t(first + i) * width, width, rows[i]);
      },
      tables);
}

Result<std::string> nv12_to_jpeg(std::string_view nv12, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t chroma_width = (std::uint64_t(width) + 1) / 2, chroma_height = (std::uint64_t(height) + 1) / 2;
  auto size_for = [&](std::uint64_t luma_rows) {
    return std::uint64_t(width) * luma_rows + 2 * chroma_width * ((luma_rows + 1) / 2);
  };
  if (nv12.size() < size_for(height))
    return fail("frame is " + std::to_string(nv12.size()) + " bytes, expected " + std::to_string(size_for(height)));
  std::uint64_t luma_rows = height;
  const std::uint64_t aligned_rows = (std::uint64_t(height) + 15) / 16 * 16;
  if (aligned_rows != height && nv12.size() == size_for(aligned_rows)) luma_rows = aligned_rows;
  auto* luma = reinterpret_cast<const JSAMPLE*>(nv12.data());
  const JSAMPLE* chroma = luma + std::uint64_t(width) * luma_rows;

  return run_encoder(width, height, JCS_YCbCr, true, HuffmanTables::Included, [&](jpeg_compress_struct& info) {
    // The encoder reads whole 8x8 blocks: rows as wide as the blocks that
    // cover the image, and rows below the last, both filled by repeating the
    // edge as its own downsampling would. One band is 16 luma rows and 8
    // chroma rows.
    const std::uint32_t luma_span = info.comp_info[0].width_in_blocks * DCTSIZE;
    const std::uint32_t chroma_span = info.comp_info[1].width_in_blocks * DCTSIZE;
    auto pool = [&](std::uint32_t span, std::uint32_t rows) {
      return (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, span, rows);
    };
    // Luma rows are used where they lie unless the blocks reach past the width.
    JSAMPARRAY luma_scratch = luma_span != width ? pool(luma_span, 2 * DCTSIZE) : nullptr;
    JSAMPARRAY cb_rows = pool(chroma_span, DCTSIZE), cr_rows = pool(chroma_span, DCTSIZE);
    JSAMPROW y_rows[2 * DCTSIZE];
    JSAMPARRAY planes[3] = {y_rows, cb_rows, cr_rows};
    while (info.next_scanline < info.image_height) {
      const std::uint32_t first = info.next_scanline;
      for (std::uint32_t i = 0; i < 2 * DCTSIZE; ++i) {
        const JSAMPLE* row = luma + std::uint64_t(std::min(first + i, height - 1)) * width;
        if (!luma_scratch) {
          y_rows[i] = const_cast<JSAMPROW>(row);
          continue;
        }
        y_rows[i] = luma_scratch[i];
        std::copy(row, row + width, y_rows[i]);
        std::fill(y_rows[i] + width, y_rows[i] + luma_span, row[width - 1]);
      }
      for (std::uint32_t i = 0; i < DCTSIZE; ++i) {
        const std::uint64_t source_row = std::min<std::uint64_t>(first / 2 + i, chroma_height - 1);
        const JSAMPLE* pairs = chroma + source_row * 2 * chroma_width;
        for (std::uint64_t x = 0; x < chroma_width; ++x) {
          cb_rows[i][x] = pairs[2 * x];
          cr_rows[i][x] = pairs[2 * x + 1];
        }
        std::fill(cb_rows[i] + chroma_width, cb_rows[i] + chroma_span, cb_rows[i][chroma_width - 1]);
        std::fill(cr_rows[i] + chroma_width, cr_rows[i] + chroma_span, cr_rows[i][chroma_width - 1]);
      }
      jpeg_write_raw_data(&info, planes, 2 * DCTSIZE);
    }
  });
}

}  // namespace glimmet::image
