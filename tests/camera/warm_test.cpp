// Warm cameras through the system's capture layer, on emulated cameras that
// send frames at their own pace: frames without reopening, the newest frame
// with its age, closing when the time is up, at shutdown and for a sweep,
// controls on the streaming camera, looks on it, and nothing kept without
// being asked.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "camera/look.h"
#include "camera_fixture.h"

namespace glimmet::camera {
namespace {

using namespace std::chrono_literals;
using test::decode_jpeg;
using test::install_emulated;

// One paced camera: frames every 1/60 s, as a webcam sends them, and a short
// lens, so that a sweep takes 56 frames.
std::shared_ptr<EmulatedCameraSet> paced_camera() {
  EmulatedCameraConfig config = with_control(EmulatedCameraConfig{}, {Property::Focus, ControlType::Integer, 0, 10,
                                                                       1, 0, 0});
  config.in_focus = 5;
  config.sizes = {{640, 480, {60}}, {1280, 720, {60}}};
  return install_emulated({config}, /*paced=*/true);
}

TEST(WarmCamera, LaterFramesAreTheNewestAlreadyTakenWithoutOpeningAgain) {
  auto cameras = paced_camera();
  GrabFacts first;
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, &first, 5s));
  EXPECT_FALSE(first.age);  // taken cold
  const int opens = cameras->opens(0);
  EXPECT_EQ(cameras->streams_started(0), 1);
  EXPECT_EQ(cameras->open_handles(), 1);  // still streaming

  auto previous = first.captured_at;
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(120ms);
    GrabFacts facts;
    // Asked with or without keeping it warm, the warm camera answers.
    auto jpeg = test::service().grab_jpeg("0", 640, 480, &facts, i % 2 ? 5s : 0s);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_TRUE(decode_jpeg(*jpeg).ok);
    ASSERT_TRUE(facts.age);
    // Taken by the keeper meanwhile: at most about a frame interval old.
    EXPECT_LT(facts.age->count(), 120);
    EXPECT_GT(facts.captured_at, previous);
    previous = facts.captured_at;
    EXPECT_EQ(facts.mode.width, 640u);
    EXPECT_EQ(facts.mode.format, PixelFormat::Mjpeg);
    ASSERT_TRUE(facts.focus);
  }
  EXPECT_EQ(cameras->opens(0), opens);
  EXPECT_EQ(cameras->streams_started(0), 1);

  // Another size is another mode: the camera is opened anew in it.
  auto larger = decode_jpeg(test::service().grab_jpeg("0", 1280, 720, nullptr, 5s).value_or(""));
  EXPECT_EQ(larger.width, 1280u);
  EXPECT_EQ(cameras->streams_started(0), 2);
  EXPECT_EQ(cameras->open_handles(), 1);
}

TEST(WarmCamera, ClosesWhenItsTimeRunsOut) {
  auto cameras = paced_camera();
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, nullptr, 300ms));
  EXPECT_EQ(cameras->open_handles(), 1);
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(cameras->open_handles(), 0);
  // The next frame is taken cold again.
  GrabFacts facts;
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, &facts));
  EXPECT_FALSE(facts.age);
  EXPECT_EQ(cameras->streams_started(0), 2);
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(WarmCamera, WithoutBeingAskedNothingStaysOpen) {
  auto cameras = paced_camera();
  for (int i = 1; i <= 2; ++i) {
    GrabFacts facts;
    ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, &facts));
    EXPECT_FALSE(facts.age);
    EXPECT_EQ(cameras->open_handles(), 0);
    EXPECT_EQ(cameras->streams_started(0), i);
  }
}

TEST(WarmCamera, ShutDownClosesItAndKeepsNoneWarmAfterwards) {
  auto cameras = paced_camera();
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, nullptr, 30s));
  EXPECT_EQ(cameras->open_handles(), 1);
  test::service().shut_down(1s);
  EXPECT_EQ(cameras->open_handles(), 0);
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, nullptr, 30s));
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(WarmCamera, ControlsWorkOnTheStreamingCameraAndItsNextFrameShowsThem) {
  auto cameras = paced_camera();
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, nullptr, 5s));
  const int opens = cameras->opens(0);

  auto controls = test::service().list_controls("0");
  ASSERT_TRUE(controls) << controls.error();
  EXPECT_EQ(controls->size(), 12u);
  auto set = test::service().set_control("0", "Focus", 8);
  ASSERT_TRUE(set) << set.error();
  auto changed_at = std::chrono::system_clock::now();
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 8);
  EXPECT_EQ(cameras->opens(0), opens);
  // The listing reads it where it streams too.
  auto listed = test::service().list_cameras();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].focusable);

  GrabFacts facts;
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, &facts));
  EXPECT_GE(facts.captured_at, changed_at);  // not a frame from before the change
  EXPECT_EQ(facts.focus, 8);
  EXPECT_EQ(cameras->streams_started(0), 1);
  EXPECT_EQ(cameras->open_handles(), 1);
}

TEST(WarmCamera, ASweepClosesItAndStreamsInItsOwnMode) {
  auto cameras = paced_camera();
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, nullptr, 5s));
  auto sweep = test::service().focus_sweep("0");
  ASSERT_TRUE(sweep) << sweep.error();
  EXPECT_EQ(sweep->focus, 5);
  EXPECT_EQ(cameras->streams_started(0), 2);
  EXPECT_EQ(cameras->open_handles(), 0);
}

// A look on a warm camera scores the frame the camera shows now: the keeper's
// newest when nothing changed, one taken after a control changed, one taken
// after the subject moved; and its sweeps take the camera over, the look's
// last frame warming it again.
TEST(WarmCamera, ALookScoresItsCurrentFrameAndSweepsInTheSweepsOwnStream) {
  using Action = LookFocus::Action;
  auto cameras = paced_camera();
  auto look_warm = [] { return look(test::service(), "0", 640, 480, false, {}, 5s); };

  auto first = look_warm();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->focus.action, Action::Swept);
  EXPECT_FALSE(first->facts.age);  // taken cold, after the sweep
  EXPECT_EQ(cameras->open_handles(), 1);
  const int streams = cameras->streams_started(0);

  std::this_thread::sleep_for(100ms);
  auto kept = look_warm();
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->focus.action, Action::Kept);
  ASSERT_TRUE(kept->facts.age);
  EXPECT_LT(kept->facts.age->count(), 120);
  EXPECT_EQ(cameras->streams_started(0), streams);

  // The lens moves on the streaming camera, or the subject moves (the
  // keeper's frames show the blur by the next look): the look sees it in its
  // frame and sweeps, and its last frame warms the camera again.
  struct Case {
    const char* what;
    std::function<void()> change;
    SweepReason reason;
    std::int64_t focus;
  } cases[] = {
      {"lens moved", [] { ASSERT_TRUE(test::service().set_control("0", "Focus", 0)); }, SweepReason::LensMoved, 5},
      {"subject moved",
       [&] {
         cameras->move_subject(0, 9);
         std::this_thread::sleep_for(100ms);
       },
       SweepReason::Blurred, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    auto swept = look_warm();
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(swept->focus.action, Action::Swept);
    EXPECT_EQ(swept->focus.reason, c.reason);
    ASSERT_TRUE(swept->focus.sweep);
    EXPECT_EQ(swept->focus.sweep->focus, c.focus);
    EXPECT_EQ(swept->facts.focus, c.focus);
    EXPECT_TRUE(decode_jpeg(swept->jpeg).ok);
    EXPECT_EQ(cameras->open_handles(), 1);
  }
}

}  // namespace
}  // namespace glimmet::camera
