// The fast YUYV -> RGB conversion and the row-streamed YUYV -> JPEG against the
// plain float formula they replace: every (y, u, v) for each kernel, frames of
// awkward sizes, and whole JPEGs byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "camera/emulated/scene.h"
#include "image/encode.h"
#include "image/yuyv_rgb.h"

namespace glimmet::image {
namespace {

// The reference: the conversion as first written, a whole zero-filled RGB image
// in single-precision float. Built with -ffp-contract=off, as the code is.
std::uint8_t reference_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value > 255.0f) return 255;
  return static_cast<std::uint8_t>(value);
}

void reference_pixel(std::uint8_t y_byte, std::uint8_t u_byte, std::uint8_t v_byte, std::uint8_t* p) {
  float u = float(u_byte) - 128.0f;
  float v = float(v_byte) - 128.0f;
  float y = y_byte;
  p[0] = reference_byte(y + 1.402f * v);
  p[1] = reference_byte(y - 0.344136f * u - 0.714136f * v);
  p[2] = reference_byte(y + 1.772f * u);
}

std::string reference_rgb(const std::string& yuyv, std::uint32_t width, std::uint32_t height) {
  std::uint64_t pixels = std::uint64_t(width) * height;
  std::string rgb(pixels * 3, '\0');
  auto* in = reinterpret_cast<const std::uint8_t*>(yuyv.data());
  auto* out = reinterpret_cast<std::uint8_t*>(rgb.data());
  for (std::uint64_t g = 0; 2 * g + 1 < pixels; ++g)
    for (int k = 0; k < 2; ++k) reference_pixel(in[4 * g + 2 * k], in[4 * g + 1], in[4 * g + 3], out + 3 * (2 * g + k));
  return rgb;
}

// Empty when equal; else where they part, readable for binary strings.
std::string difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return std::to_string(got.size()) + " bytes against " + std::to_string(want.size()) + ", first difference at byte " +
         std::to_string(i);
}

std::string random_yuyv(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(bytes, '\0');
  for (auto& c : s) c = char(random() & 0xFF);
  return s;
}

TEST(YuyvKernels, GiveTheFloatFormulasBytesForEveryYuv) {
  // Group (2k, U, 2k + 1, V) for every k, U and V: all 2^24 pixels once.
  constexpr std::size_t GROUPS = std::size_t(1) << 23;
  std::vector<std::uint8_t> yuyv(GROUPS * 4);
  for (std::size_t g = 0; g < GROUPS; ++g) {
    std::uint8_t* q = &yuyv[4 * g];
    q[0] = std::uint8_t(2 * (g & 127));
    q[2] = std::uint8_t(q[0] + 1);
    q[1] = std::uint8_t(g >> 7);
    q[3] = std::uint8_t(g >> 15);
  }
  std::vector<std::uint8_t> expected(GROUPS * 6);
  for (std::size_t g = 0; g < GROUPS; ++g) {
    const std::uint8_t* q = &yuyv[4 * g];
    reference_pixel(q[0], q[1], q[3], &expected[6 * g]);
    reference_pixel(q[2], q[1], q[3], &expected[6 * g + 3]);
  }
  std::vector<std::uint8_t> rgb(GROUPS * 6);
  for (auto [kernel, name] : {std::pair{yuyv::Kernel::Scalar, "scalar"}, std::pair{yuyv::Kernel::Avx2, "avx2"}}) {
    if (!yuyv::kernel_available(kernel)) {
      std::printf("kernel %s: not on this CPU, not checked\n", name);
      continue;
    }
    std::fill(rgb.begin(), rgb.end(), 0xAA);
    yuyv::convert_groups(kernel, yuyv.data(), rgb.data(), GROUPS);
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i)
      if (rgb[i] != expected[i] && wrong++ == 0) first = i;
    const std::uint8_t* q = &yuyv[4 * (first / 6)];
    EXPECT_EQ(wrong, 0u) << name << ": first at y=" << int(q[first % 6 < 3 ? 0 : 2]) << " u=" << int(q[1])
                         << " v=" << int(q[3]) << " channel " << first % 3 << ": " << int(rgb[first]) << " for "
                         << int(expected[first]);
  }
  // The one pixel the kernels convert on their own (row edges), on its own table path.
  std::uint8_t pixel[3];
  for (auto [y, u, v] : {std::tuple{28, 228, 28}, std::tuple{255, 128, 255}, std::tuple{0, 0, 128}}) {
    std::uint8_t want[3];
    reference_pixel(y, u, v, want);
    yuyv::convert_pixel(y, u, v, pixel);
    EXPECT_EQ(std::string(pixel, pixel + 3), std::string(want, want + 3)) << y << "," << u << "," << v;
  }
}

TEST(YuyvToRgb, MatchesTheReferenceForEverySmallSize) {
  // Odd widths split groups across rows, odd pixel counts leave an unpaired
  // last pixel, and short rows exercise the kernels' tails.
  for (std::uint32_t width = 1; width <= 19; ++width)
    for (std::uint32_t height = 1; height <= 4; ++height) {
      std::string yuyv = random_yuyv(std::size_t(width) * height * 2, width * 10 + height);
      auto rgb = yuyv_to_rgb(yuyv, width, height);
      ASSERT_TRUE(rgb) << rgb.error();
      EXPECT_EQ(difference(*rgb, reference_rgb(yuyv, width, height)), "") << width << "x" << height;
    }
}

TEST(YuyvToJpeg, IsByteIdenticalToEncodingTheReferenceImage) {
  struct Frame {
    const char* what;
    std::uint32_t width, height;
    std::string yuyv;
  };
  camera::ScenePlanes chart = camera::render_chart(1280, 720, false);
  std::vector<Frame> frames = {
      {"the test chart at 1280x720", 1280, 720, camera::to_yuyv(chart.luma, chart)},
      // Odd width and height: rows end inside groups, the last batch is short,
      // the last pixel is unpaired, and the noise reaches every clamp.
      {"noise at 333x77", 333, 77, random_yuyv(333 * 77 * 2, 7)},
      {"noise at 640x480 with extra bytes", 640, 480, random_yuyv(640 * 480 * 2 + 5, 8)},
  };
  for (const auto& f : frames) {
    auto fast = yuyv_to_jpeg(f.yuyv, f.width, f.height);
    auto reference = encode_jpeg(reference_rgb(f.yuyv, f.width, f.height), f.width, f.height);
    ASSERT_TRUE(fast) << f.what << ": " << fast.error();
    ASSERT_TRUE(reference) << f.what << ": " << reference.error();
    EXPECT_GT(fast->size(), 1000u) << f.what;
    EXPECT_EQ(difference(*fast, *reference), "") << f.what;
  }
}

TEST(YuyvToJpeg, FailsWithTheOldPathsMessages) {
  auto short_frame = yuyv_to_jpeg(std::string(7, '\0'), 2, 2);
  ASSERT_FALSE(short_frame);
  EXPECT_EQ(short_frame.error(), "frame is 7 bytes, expected 8");
  struct Case {
    std::uint32_t width, height;
  } cases[] = {{0, 10}, {10, 0}, {70000, 1}};
  for (auto c : cases) {
    std::string yuyv(std::size_t(c.width) * c.height * 2, char(128));
    auto fast = yuyv_to_jpeg(yuyv, c.width, c.height);
    auto old = encode_jpeg(reference_rgb(yuyv, c.width, c.height), c.width, c.height);
    ASSERT_FALSE(fast) << c.width << "x" << c.height;
    ASSERT_FALSE(old);
    EXPECT_TRUE(fast.error().starts_with("encode jpeg: ")) << fast.error();
    EXPECT_EQ(fast.error(), old.error());
  }
}

}  // namespace
}  // namespace glimmet::image
