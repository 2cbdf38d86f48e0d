// The client's own reading of answers: JPEG pixel size and the focus verdict.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/api_client.h"
#include "client/focus_summary.h"
#include "client/jpeg_size.h"

namespace glimmet::client {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// SOI, an APP0 segment to skip, fill bytes, then the frame header.
TEST(JpegSize, ReadsTheFrameHeaderAfterOtherSegments) {
  std::string jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xFF,
                            0xC0, 0x00, 0x11, 0x08, 0x04, 0x38, 0x07, 0x80, 0x03});
  auto size = jpeg_size(jpeg);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1920u);
  EXPECT_EQ(size->height, 1080u);
  // A progressive frame header (C2) counts as well.
  jpeg[14] = static_cast<char>(0xC2);
  ASSERT_TRUE(jpeg_size(jpeg));
}

TEST(JpegSize, NothingForTextTruncationOrAScanBeforeTheFrame) {
  EXPECT_FALSE(jpeg_size("not a jpeg"));
  EXPECT_FALSE(jpeg_size(bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x04})));
  EXPECT_FALSE(jpeg_size(bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(jpeg_size(bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x40, 0x00})));  // segment runs past the end
}

nlohmann::json sweep(double locked, std::vector<double> samples) {
  nlohmann::json s{{"focus", 120}, {"sharpness", locked}, {"samples", nlohmann::json::array()}, {"range", {0, 255}}};
  for (double v : samples) s["samples"].push_back({{"focus", 0}, {"sharpness", v}});
  return s;
}

TEST(FocusVerdict, ClearPeakNeedsLockedAboveMedianTimesOnePointOneFive) {
  struct Case {
    double locked;
    std::vector<double> samples;
    bool clear;
  } cases[] = {
      {115, {100, 100, 100, 115}, true},   // median 100: 115 is exactly 1.15 times
      {114, {100, 100, 100, 114}, false},  // just below
      {300, {10, 300, 20, 30, 40}, true},  // one spike over a low curve
      {1.1, {0.2, 0.3, 1.1}, false},       // near zero: the level never drops below 1
      {1.2, {0.2, 0.3, 1.2}, true},
      {50, {}, true},                      // no samples: level 1
      {-1, {}, false},                     // nothing measured
  };
  for (const auto& c : cases) EXPECT_EQ(has_clear_peak(sweep(c.locked, c.samples)), c.clear) << c.locked;
}

TEST(FocusVerdict, LineNamesDevicePositionSharpnessAndVerdict) {
  nlohmann::json answer{{"device", "0"}, {"sweep", sweep(345.24, {10, 20, 345.24})}};
  EXPECT_EQ(focus_line(answer), "device 0: focus locked at 120, sharpness 345.2 — one clear peak");
  answer["sweep"] = sweep(21, {20, 20, 21});
  EXPECT_NE(focus_line(answer).find("the curve is flat"), std::string::npos);
}

TEST(FocusVerdict, LookLineSaysWhatWasDoneAndWithWhichScores) {
  using nlohmann::json;
  json swept = sweep(812.44, {10, 20, 812.44});
  struct Case {
    json focus;
    std::string line;
  } cases[] = {
      {{{"focus", "kept"}, {"position", 120}, {"sharpness", 801.24}, {"reference", 812.44}, {"measured", "frame"}},
       "device 0: focus kept at 120 — sharpness 801.2 against 812.4 right after the last sweep"},
      {{{"focus", "kept"}, {"position", 95}, {"sharpness", 790.0}, {"reference", 812.44}, {"measured", "sweep"}},
       "device 0: focus kept at 95 — sharpness 790.0 against the last sweep's peak 812.4"},
      {{{"focus", "swept"}, {"reason", "no-sweep"}, {"sweep", swept}},
       "device 0: focus locked at 120, sharpness 812.4 — one clear peak (swept: no earlier sweep to keep)"},
      {{{"focus", "swept"}, {"reason", "lens-moved"}, {"sweep", swept}},
       "device 0: focus locked at 120, sharpness 812.4 — one clear peak (swept: the lens was moved since the last "
       "sweep)"},
      {{{"focus", "swept"}, {"reason", "refocus"}, {"sweep", swept}},
       "device 0: focus locked at 120, sharpness 812.4 — one clear peak (swept: a new sweep was asked for)"},
      {{{"focus", "swept"}, {"reason", "blurred"}, {"sharpness", 90.0}, {"reference", 812.44},
        {"measured", "frame"}, {"sweep", swept}},
       "device 0: focus locked at 120, sharpness 812.4 — one clear peak (swept: the picture grew less sharp: "
       "sharpness 90.0 against 812.4 right after the last sweep)"},
      {{{"focus", "none"}, {"reason", "camera 0 has no software-adjustable focus"}},
       "no focus: camera 0 has no software-adjustable focus"},
      {json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(look_line("0", c.focus), c.line) << c.focus;
}

TEST(FrameQuery, EncodesDeviceIdsAndSizes) {
  EXPECT_EQ(frame_query({"net:my cam&x", 640, std::nullopt}), "device=net%3Amy%20cam%26x&width=640");
  EXPECT_EQ(frame_query({"", std::nullopt, 480}), "height=480");
  EXPECT_EQ(frame_query({}), "");
}

}  // namespace
}  // namespace glimmet::client
