// KNOBS name matching, listing and setting controls on emulated cameras.
#include <gtest/gtest.h>

#include "camera/controls.h"
#include "camera_fixture.h"

namespace glimmet::camera {
namespace {

using test::install_emulated;

const std::string KNOWN = "Focus, FocusAuto, Zoom, Pan, Tilt, Exposure, Brightness, Contrast, Saturation, Sharpness, "
                          "Gain, WhiteBalance";

TEST(FindKnob, MatchesForgivinglyFromTheStart) {
  struct Case {
    const char* input;
    const char* knob;  // nullptr: no match
  } cases[] = {
      {"white balance", "WhiteBalance"}, {"White_Balance", "WhiteBalance"}, {"WHITE-BALANCE", "WhiteBalance"},
      {"whitebalance", "WhiteBalance"},  {"w", "WhiteBalance"},             {"focus", "Focus"},
      {"focusa", "FocusAuto"},           {"exp", "Exposure"},               {"s", "Saturation"},
      {"sh", "Sharpness"},               {"", "Focus"},                     {" _-", "Focus"},
      {"ZOOM", "Zoom"},                  {"balance", nullptr},              {"focus auto x", nullptr},
      {"Ｆocus", nullptr},
  };
  for (const auto& c : cases) {
    const Knob* knob = find_knob(c.input);
    if (!c.knob) {
      EXPECT_EQ(knob, nullptr) << c.input;
    } else {
      ASSERT_NE(knob, nullptr) << c.input;
      EXPECT_EQ(knob->name, c.knob) << c.input;
    }
  }
}

TEST(Controls, ListsWhatTheCameraHasInTableOrder) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});
  auto controls = test::service().list_controls("0");
  ASSERT_TRUE(controls) << controls.error();
  std::string names;
  for (const auto& c : *controls) names += (names.empty() ? "" : ", ") + c.name;
  EXPECT_EQ(names, KNOWN);
  const ControlInfo& focus_auto = (*controls)[1];
  EXPECT_EQ(focus_auto.kind, "bool");
  EXPECT_EQ(focus_auto.min, 0);
  EXPECT_EQ(focus_auto.max, 1);
  EXPECT_EQ(focus_auto.step, 1);
  EXPECT_EQ(focus_auto.default_value, 1);
  EXPECT_EQ(focus_auto.value, 1);
  const ControlInfo& pan = (*controls)[3];
  EXPECT_EQ(pan.kind, "int");
  EXPECT_EQ(pan.min, -36000);
  EXPECT_EQ(pan.step, 3600);
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(Controls, ACameraWithoutAnyKnownControlHasAnEmptyList) {
  EmulatedCameraConfig bare;
  bare.controls.clear();
  install_emulated({bare});
  auto controls = test::service().list_controls("0");
  ASSERT_TRUE(controls);
  EXPECT_TRUE(controls->empty());
  auto missing = test::service().list_controls("1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open camera 1: no camera at position 1");
}

TEST(Controls, SetReturnsThePreviousValueAndPassesOffStepValues) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});
  auto zoom = test::service().set_control("0", "zoom", 150);
  ASSERT_TRUE(zoom) << zoom.error();
  EXPECT_EQ(zoom->name, "Zoom");
  EXPECT_EQ(zoom->value, 100);
  EXPECT_EQ(cameras->control_value(0, Property::Zoom), 150);
  // Between two steps: handed to the camera unchanged.
  ASSERT_TRUE(test::service().set_control("0", "Pan", 5));
  EXPECT_EQ(cameras->control_value(0, Property::Pan), 5);
  auto balance = test::service().set_control("0", "white balance", 5000);
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->name, "WhiteBalance");
  EXPECT_EQ(cameras->control_value(0, Property::WhiteBalance), 5000);
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(Controls, RefusalsNameTheControlAndTheRange) {
  EmulatedCameraConfig no_focus = without_control(EmulatedCameraConfig{}, Property::Focus);
  // A camera that refuses every new value of its gain.
  EmulatedCameraConfig stubborn;
  stubborn.refused_controls = {Property::Gain};
  auto cameras = install_emulated({EmulatedCameraConfig{}, no_focus, stubborn});
  struct Case {
    const char* camera;
    const char* name;
    std::int64_t value;
    std::string error;
  } cases[] = {
      {"0", "Zoom", 501, "Zoom takes 100..500, got 501"},
      {"0", "Zoom", 99, "Zoom takes 100..500, got 99"},
      {"0", "FocusAuto", 2, "FocusAuto takes 0..1, got 2"},
      {"0", "balance", 1, "no control called 'balance'. This build knows: " + KNOWN},
      {"1", "Focus", 10, "this camera has no Focus control"},
      {"0", "Exposure", 1LL << 40, "Exposure takes 3..2047, got 1099511627776"},
      {"7", "Zoom", 150, "open camera 7: no camera at position 7"},
  };
  for (const auto& c : cases) {
    auto result = test::service().set_control(c.camera, c.name, c.value);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(cameras->control_value(0, Property::Zoom), 100);
  // A refusal by the camera: the platform's own words follow.
  auto refused = test::service().set_control("2", "gain", 50);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("set Gain = 50: ")) << refused.error();
  EXPECT_GT(refused.error().size(), std::string("set Gain = 50: ").size());
  EXPECT_EQ(cameras->control_value(2, Property::Gain), 0);
  // An unknown name is refused before any camera is opened.
  int opens = cameras->opens(0);
  (void)test::service().set_control("0", "balance", 1);
  EXPECT_EQ(cameras->opens(0), opens);
  EXPECT_EQ(cameras->open_handles(), 0);
}

}  // namespace
}  // namespace glimmet::camera
