// The client's own reading of answers: the focus verdict and the frame query.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/api_client.h"
#include "client/focus_summary.h"

namespace glimmet::client {
namespace {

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
