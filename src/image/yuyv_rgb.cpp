#include "image/yuyv_rgb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GLIMMET_HAVE_AVX2_KERNEL 1
#endif

// Built with -ffp-contract=off (see CMakeLists.txt): a fused multiply-add
// would round once where the formula rounds twice, and change bytes.

namespace glimmet::image::yuyv {
namespace {

// The four products of the formula for every chroma byte, rounded to float
// exactly as `c * (U - 128)` is at run time. The additions stay at run time.
struct Products {
  float r_v[256], g_u[256], g_v[256], b_u[256];
};

constexpr Products make_products() {
  Products p{};
  for (int i = 0; i < 256; ++i) {
    float c = float(i) - 128.0f;
    p.r_v[i] = 1.402f * c;
    p.g_u[i] = 0.344136f * c;
    p.g_v[i] = 0.714136f * c;
    p.b_u[i] = 1.772f * c;
  }
  return p;
}

constexpr Products PRODUCTS = make_products();

// Every sum lies within -300..500, so the int conversion is exact truncation,
// and clamping after truncating equals clamping before.
inline std::uint8_t to_byte(float value) {
  int i = static_cast<int>(value);
  return std::uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
}

void convert_scalar(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  for (std::size_t g = 0; g < groups; ++g, in += 4, out += 6) {
    convert_pixel(in[0], in[1], in[3], out);
    convert_pixel(in[2], in[1], in[3], out + 3);
  }
}

#ifdef GLIMMET_HAVE_AVX2_KERNEL
// Four groups (8 pixels) a step, in the formula's own float operations: the
// same IEEE roundings as the scalar code, 8 lanes at once. The conversion back
// truncates (cvtt) and the two packs saturate to 0..255.
__attribute__((target("avx2"))) void convert_avx2(const std::uint8_t* in, std::uint8_t* out, std::size_t groups) {
  const __m128i take_y = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i take_u = _mm_setr_epi8(1, 1, 5, 5, 9, 9, 13, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i take_v = _mm_setr_epi8(3, 3, 7, 7, 11, 11, 15, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256 bias = _mm256_set1_ps(128.0f);
  const __m256 k_rv = _mm256_set1_ps(1.402f);
  const __m256 k_gu = _mm256_set1_ps(0.344136f);
  const __m256 k_gv = _mm256_set1_ps(0.714136f);
  const __m256 k_bu = _mm256_set1_ps(1.772f);
  // After the packs each 128-bit lane holds R0..3 G0..3 B0..3 and 4 zeros;
  // this makes it R0 G0 B0 .. R3 G3 B3, then the two 12-byte runs are joined.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1,  //
                                              0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i zero = _mm256_setzero_si256();

  std::size_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * g));
    __m256 y = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(src, take_y)));
    __m256 u = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(src, take_u))), bias);
    __m256 v = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(src, take_v))), bias);
    __m256 r = _mm256_add_ps(y, _mm256_mul_ps(k_rv, v));
    __m256 gr = _mm256_sub_ps(_mm256_sub_ps(y, _mm256_mul_ps(k_gu, u)), _mm256_mul_ps(k_gv, v));
    __m256 b = _mm256_add_ps(y, _mm256_mul_ps(k_bu, u));
    __m256i rg = _mm256_packs_epi32(_mm256_cvttps_epi32(r), _mm256_cvttps_epi32(gr));
    __m256i b0 = _mm256_packs_epi32(_mm256_cvttps_epi32(b), zero);
    __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, b0), interleave);
    bytes = _mm256_permutevar8x32_epi32(bytes, join);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6 * g), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6 * g + 16), _mm256_extracti128_si256(bytes, 1));
  }
  convert_scalar(in + 4 * g, out + 6 * g, groups - g);
}
#endif

}  // namespace

bool kernel_available(Kernel kernel) {
  switch (kernel) {
    case Kernel::Scalar: return true;
    case Kernel::Avx2:
#ifdef GLIMMET_HAVE_AVX2_KERNEL
      // Also checks that the OS saves the 256-bit registers.
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

Kernel best_kernel() {
  static const Kernel best = kernel_available(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Scalar;
  return best;
}

void convert_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v, std::uint8_t* rgb) {
  float luma = y;
  rgb[0] = to_byte(luma + PRODUCTS.r_v[v]);
  rgb[1] = to_byte((luma - PRODUCTS.g_u[u]) - PRODUCTS.g_v[v]);
  rgb[2] = to_byte(luma + PRODUCTS.b_u[u]);
}

void convert_groups(Kernel kernel, const std::uint8_t* yuyv, std::uint8_t* rgb, std::size_t groups) {
#ifdef GLIMMET_HAVE_AVX2_KERNEL
  if (kernel == Kernel::Avx2) return convert_avx2(yuyv, rgb, groups);
#endif
  (void)kernel;
  convert_scalar(yuyv, rgb, groups);
}

}  // namespace glimmet::image::yuyv
