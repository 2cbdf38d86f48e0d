// The focus sweep on emulated lenses: the positions it measures for the
// worked ranges, its tie rules, and its failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "camera/focus_sweep.h"
#include "camera_fixture.h"

namespace glimmet::camera {
namespace {

using test::install_emulated;

EmulatedCameraConfig lens(std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t in_focus,
                          ControlType type = ControlType::Integer) {
  EmulatedCameraConfig config =
      with_control(EmulatedCameraConfig{}, {Property::Focus, type, min, max, step, min, min});
  config.in_focus = in_focus;
  return config;
}

std::vector<std::int64_t> positions(const SweepResult& sweep) {
  std::vector<std::int64_t> list;
  for (const auto& s : sweep.samples) list.push_back(s.focus);
  return list;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to, std::int64_t step) {
  std::vector<std::int64_t> list;
  for (std::int64_t p = from; p <= to; p += step) list.push_back(p);
  return list;
}

std::vector<std::int64_t> operator+(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FocusSweep, MeasuresTheWorkedRangesAndLocksThePeak) {
  struct Case {
    EmulatedCameraConfig config;
    std::vector<std::int64_t> expected;  // the samples' positions, in order
    std::int64_t focus;
    long coarse;   // positions measured in the coarse pass
    int measured;  // positions the lens was moved to and measured, both passes
  } cases[] = {
      // Coarse step 15, fine step 5; 24 samples with 105, 120 and 135 twice,
      // the second time from the coarse pass: 21 measured.
      {lens(0, 250, 5, 120), range(0, 240, 15) + range(105, 135, 5), 120, 17, 21},
      // Coarse step 63, fine step 10, best at 0 (known from the coarse pass).
      {lens(0, 1023, 1, 0), range(0, 1008, 63) + range(0, 60, 10), 0, 17, 23},
      // 10 / 16 is 0, raised to the step: every position, then best - 1 to
      // best + 1, all known.
      {lens(0, 10, 1, 7), range(0, 10, 1) + range(6, 8, 1), 7, 11, 11},
      {lens(0, 10, 1, 10), range(0, 10, 1) + range(9, 10, 1), 10, 11, 11},
      // An on/off focus: 0 and 1, then both again, known.
      {lens(0, 1, 1, 1, ControlType::Boolean), {0, 1, 0, 1}, 1, 2, 2},
  };
  for (auto& c : cases) {
    auto cameras = install_emulated({c.config});
    std::vector<SweepStep> heard;
    auto sweep = test::service().focus_sweep("0", [&heard](const SweepStep& step) { heard.push_back(step); });
    ASSERT_TRUE(sweep) << sweep.error();
    EXPECT_EQ(positions(*sweep), c.expected);
    // A position listed again carries the score of its first measurement; only
    // first measurements cost a lens move and four grabs.
    std::vector<Sample> first;
    for (const auto& s : sweep->samples) {
      auto earlier = std::find_if(first.begin(), first.end(), [&](const Sample& f) { return f.focus == s.focus; });
      if (earlier == first.end())
        first.push_back(s);
      else
        EXPECT_EQ(s.sharpness, earlier->sharpness) << s.focus;
    }
    EXPECT_EQ(static_cast<int>(first.size()), c.measured);
    EXPECT_EQ(cameras->frames_taken(0), 4 * c.measured);
    // The listener hears every measurement as it is made, each stage counted
    // on its own, and a total that is never below what is done and ends exact.
    ASSERT_EQ(heard.size(), first.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      const SweepStep& h = heard[i];
      EXPECT_EQ(h.position, first[i].focus);
      EXPECT_EQ(h.sharpness, first[i].sharpness);
      EXPECT_EQ(h.done, static_cast<int>(i + 1));
      EXPECT_LE(h.done, h.total);
      EXPECT_LE(h.step, h.stage_steps);
      if (i > 0) {
        EXPECT_LE(h.total, heard[i - 1].total);
        EXPECT_FALSE(h.stage == SweepStep::Stage::Coarse && heard[i - 1].stage == SweepStep::Stage::Fine);
      }
      bool first_of_fine = h.stage == SweepStep::Stage::Fine && (i == 0 || heard[i - 1].stage == SweepStep::Stage::Coarse);
      EXPECT_EQ(h.step, first_of_fine || i == 0 ? 1 : heard[i - 1].step + 1) << i;
    }
    EXPECT_EQ(heard.front().stage, SweepStep::Stage::Coarse);
    auto coarse_heard = std::count_if(heard.begin(), heard.end(),
                                      [](const SweepStep& h) { return h.stage == SweepStep::Stage::Coarse; });
    EXPECT_EQ(coarse_heard, c.coarse);
    EXPECT_EQ(heard.back().total, static_cast<int>(heard.size()));
    EXPECT_EQ(heard.back().step, heard.back().stage_steps);
    EXPECT_EQ(sweep->focus, c.focus);
    EXPECT_EQ(sweep->range_min, c.config.controls.back().min);
    EXPECT_EQ(sweep->range_max, c.config.controls.back().max);
    double best = -1;
    for (const auto& s : sweep->samples) best = std::max(best, s.sharpness);
    EXPECT_EQ(sweep->sharpness, best);
    EXPECT_GT(sweep->sharpness, 0);
    // The lens is left at the best position and automatic focus is off.
    EXPECT_EQ(cameras->control_value(0, Property::Focus), c.focus);
    EXPECT_EQ(cameras->control_value(0, Property::FocusAuto), 0);
    EXPECT_EQ(cameras->open_handles(), 0);
  }
}

TEST(FocusSweep, AFlatSceneKeepsTheFirstPosition) {
  EmulatedCameraConfig config = lens(0, 250, 5, 120);
  config.flat_scene = true;
  install_emulated({config});
  auto sweep = test::service().focus_sweep("0");
  ASSERT_TRUE(sweep);
  EXPECT_EQ(sweep->focus, 0);
  EXPECT_EQ(sweep->sharpness, 0.0);  // beats the initial -1
  // Coarse 0..240, then the fine pass around 0.
  EXPECT_EQ(positions(*sweep), range(0, 240, 15) + range(0, 15, 5));
}

TEST(FocusSweep, MaximumBelowMinimumMeasuresNothingAndMovesToMinimum) {
  auto cameras = install_emulated({lens(40, 30, 1, 35)});
  auto sweep = test::service().focus_sweep("0");
  ASSERT_TRUE(sweep) << sweep.error();
  EXPECT_TRUE(sweep->samples.empty());
  EXPECT_EQ(sweep->sharpness, -1.0);
  EXPECT_EQ(sweep->focus, 40);
  EXPECT_EQ(sweep->range_min, 40);
  EXPECT_EQ(sweep->range_max, 30);
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 40);
}

TEST(FocusSweep, AFixedFocusCameraIsRefusedWithoutTouchingIt) {
  auto cameras = install_emulated({without_control(EmulatedCameraConfig{}, Property::Focus)});
  auto sweep = test::service().focus_sweep("0");
  ASSERT_FALSE(sweep);
  EXPECT_EQ(sweep.error(),
            "camera 0 has no software-adjustable focus, so there is nothing to sweep. Its focus is fixed or "
            "mechanical.");
  EXPECT_EQ(cameras->control_value(0, Property::FocusAuto), 1);
  EXPECT_EQ(cameras->streams_started(0), 0);
}

TEST(FocusSweep, SweepsWithoutAnAutofocusSwitchAndStopsOnAFailedMove) {
  install_emulated({without_control(lens(0, 10, 1, 5), Property::FocusAuto)});
  auto sweep = test::service().focus_sweep("0");
  ASSERT_TRUE(sweep) << sweep.error();
  EXPECT_EQ(sweep->focus, 5);

  EmulatedCameraConfig refusing = lens(0, 10, 1, 5);
  refusing.refused_controls = {Property::Focus};
  auto cameras = install_emulated({refusing});
  auto refused = test::service().focus_sweep("0");
  ASSERT_FALSE(refused);
  // The platform's own words for the refusal follow.
  EXPECT_TRUE(refused.error().starts_with("set focus 0: ")) << refused.error();
  EXPECT_GT(refused.error().size(), std::string("set focus 0: ").size());
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(FocusSweep, ACrashWhileGrabbingEndsTheSweepButNotTheCamera) {
  EmulatedCameraConfig config = lens(0, 250, 5, 120);
  config.throwing_grabs = {9};
  auto cameras = install_emulated({config});
  // Grabs in the sweep are not guarded: the job itself ends abnormally.
  EXPECT_THROW((void)test::service().focus_sweep("0"), std::runtime_error);
  EXPECT_EQ(cameras->open_handles(), 0);
  EXPECT_TRUE(test::service().list_controls("0"));  // the camera lock is free again
}

TEST(FocusSweep, ScoresTheDecodedLumaOfAnMjpegOnlyCamera) {
  EmulatedCameraConfig config = lens(0, 250, 5, 90);
  config.yuyv = false;
  auto cameras = install_emulated({config});
  auto sweep = test::service().focus_sweep("0");
  ASSERT_TRUE(sweep) << sweep.error();
  EXPECT_EQ(sweep->focus, 90);
  EXPECT_EQ(sweep->samples.size(), 24u);
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 90);
}

}  // namespace
}  // namespace glimmet::camera
