// Looks on emulated lenses: the focus kept while it holds, swept when it does
// not, and the scores that decided.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "camera/look.h"
#include "camera_fixture.h"

namespace glimmet::camera {
namespace {

using test::install_emulated;
using Action = LookFocus::Action;

Result<LookResult> look_at(std::uint32_t width, std::uint32_t height, bool refocus = false) {
  return look(test::service(), "0", width, height, refocus);
}

TEST(Look, SweepsOnceThenKeepsTheFocusAndSaysBothScores) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});  // lens at 0, sharp at 120

  auto first = look_at(640, 480);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->focus.action, Action::Swept);
  EXPECT_EQ(first->focus.reason, SweepReason::NoSweep);
  ASSERT_TRUE(first->focus.sweep);
  EXPECT_EQ(first->focus.sweep->focus, 120);
  EXPECT_EQ(first->facts.focus, 120);  // the frame was taken after the sweep
  int frames = cameras->frames_taken(0);

  // Nothing moved: the frame is taken once, scored, and handed out.
  auto second = look_at(640, 480);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->focus.action, Action::Kept);
  EXPECT_EQ(second->focus.position, 120);
  EXPECT_FALSE(second->focus.in_sweep_mode);
  auto scored = jpeg_sharpness(first->jpeg);
  ASSERT_TRUE(scored);
  EXPECT_EQ(second->focus.reference, scored->sharpness);  // the frame right after the sweep
  EXPECT_GE(second->focus.sharpness, KEEP_FOCUS_SHARE * second->focus.reference);
  EXPECT_EQ(cameras->frames_taken(0) - frames, 6);
  EXPECT_TRUE(test::decode_jpeg(second->jpeg).ok);

  // Another size has no reference yet: the lens is measured as the sweep
  // measures it, against the sweep's peak, and the frame becomes the
  // reference of its size.
  frames = cameras->frames_taken(0);
  auto wide = look_at(1280, 720);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(wide->focus.action, Action::Kept);
  EXPECT_TRUE(wide->focus.in_sweep_mode);
  EXPECT_EQ(wide->focus.reference, first->focus.sweep->sharpness);
  EXPECT_EQ(cameras->frames_taken(0) - frames, 6 + 4);
  auto again = look_at(1280, 720);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->focus.action, Action::Kept);
  EXPECT_FALSE(again->focus.in_sweep_mode);
  EXPECT_EQ(cameras->open_handles(), 0);
}

// The lens moved away from where the sweep left it, through Glimmet or behind
// its back; or the caller asked: each look sweeps again and locks where a
// sweep locks.
TEST(Look, SweepsAgainWhenTheLensMovedOrWhenAsked) {
  struct Case {
    const char* what;
    void (*before)();
    bool refocus;
    SweepReason reason;
  } cases[] = {
      {"Focus set through the service", [] { ASSERT_TRUE(test::service().set_control("0", "focus", 0)); }, false,
       SweepReason::LensMoved},
      {"FocusAuto set through the service", [] { ASSERT_TRUE(test::service().set_control("0", "FocusAuto", 0)); },
       false, SweepReason::LensMoved},
      {"Focus set by another program",
       [] {
         CameraService& cameras = test::service();
         std::lock_guard lock(cameras.camera_lock());
         auto camera = cameras.open_camera("+0", 640, 480, PixelFormat::Mjpeg);
         ASSERT_TRUE(camera);
         ASSERT_TRUE(camera->platform().set_control(camera->camera(), ControlAddress{Property::Focus}, 30));
       },
       false, SweepReason::LensMoved},
      {"refocus asked for", [] {}, true, SweepReason::Asked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cameras = install_emulated({EmulatedCameraConfig{}});
    ASSERT_TRUE(look_at(640, 480));
    c.before();
    auto looked = look_at(640, 480, c.refocus);
    ASSERT_TRUE(looked) << looked.error();
    EXPECT_EQ(looked->focus.action, Action::Swept);
    EXPECT_EQ(looked->focus.reason, c.reason);
    ASSERT_TRUE(looked->focus.sweep);
    EXPECT_EQ(looked->focus.sweep->focus, 120);
    EXPECT_EQ(cameras->control_value(0, Property::Focus), 120);
    // And the sweep holds again for the next look.
    auto next = look_at(640, 480);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->focus.action, Action::Kept);
  }
}

TEST(Look, SweepsWhenThePictureGrewBlurredAndLocksTheNewFocus) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});
  ASSERT_TRUE(look_at(640, 480));
  cameras->move_subject(0, 200);  // the lens stays at 120
  auto looked = look_at(640, 480);
  ASSERT_TRUE(looked) << looked.error();
  EXPECT_EQ(looked->focus.action, Action::Swept);
  EXPECT_EQ(looked->focus.reason, SweepReason::Blurred);
  EXPECT_LT(looked->focus.sharpness, KEEP_FOCUS_SHARE * looked->focus.reference);
  ASSERT_TRUE(looked->focus.sweep);
  EXPECT_EQ(looked->focus.sweep->focus, 200);
}

TEST(Look, WithoutAFocusToKeepEveryLookSweepsOrSaysWhyNot) {
  // A flat picture gives a flat curve: no clear peak, nothing to keep.
  EmulatedCameraConfig flat;
  flat.flat_scene = true;
  install_emulated({flat});
  for (int i = 0; i < 2; ++i) {
    auto looked = look_at(640, 480);
    ASSERT_TRUE(looked) << looked.error();
    EXPECT_EQ(looked->focus.action, Action::Swept);
    EXPECT_EQ(looked->focus.reason, SweepReason::NoSweep);
  }
  // A fixed-focus camera: the frame, and the sweep's refusal as the reason.
  auto cameras = install_emulated({without_control(EmulatedCameraConfig{}, Property::Focus)});
  auto fixed = look_at(640, 480);
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(fixed->focus.action, Action::None);
  EXPECT_EQ(fixed->focus.failure,
            "camera 0 has no software-adjustable focus, so there is nothing to sweep. Its focus is fixed or "
            "mechanical.");
  EXPECT_TRUE(test::decode_jpeg(fixed->jpeg).ok);
  // A camera that gives no frame fails the look.
  EmulatedCameraConfig busy;
  busy.busy = true;
  install_emulated({busy});
  EXPECT_FALSE(look_at(640, 480));
}

TEST(Look, CheckKeepsFromSeventyPerCentOfTheReferenceAtTheSweptPosition) {
  SweptFocus swept{1, 120, 500, false, {{640, 480, 1000}}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<std::int64_t> lens;
    JpegSharpness frame;
    bool lens_moved;
    FocusCheck::Verdict verdict;
    SweepReason reason;
  } cases[] = {
      {"as sharp", 120, {640, 480, 1000}, false, FocusCheck::Verdict::Keep, SweepReason::NoSweep},
      {"sharper", 120, {640, 480, 5000}, false, FocusCheck::Verdict::Keep, SweepReason::NoSweep},
      {"at the share", 120, {640, 480, 700}, false, FocusCheck::Verdict::Keep, SweepReason::NoSweep},
      {"just below", 120, {640, 480, 699}, false, FocusCheck::Verdict::Sweep, SweepReason::Blurred},
      {"not a number", 120, {640, 480, nan}, false, FocusCheck::Verdict::Sweep, SweepReason::Blurred},
      {"another size", 120, {1280, 720, 10}, false, FocusCheck::Verdict::NoReference, SweepReason::NoSweep},
      {"lens elsewhere", 125, {640, 480, 1000}, false, FocusCheck::Verdict::Sweep, SweepReason::LensMoved},
      {"lens unreadable", std::nullopt, {640, 480, 1000}, false, FocusCheck::Verdict::Sweep, SweepReason::LensMoved},
      {"focus set since", 120, {640, 480, 1000}, true, FocusCheck::Verdict::Sweep, SweepReason::LensMoved},
  };
  for (const auto& c : cases) {
    SweptFocus s = swept;
    s.lens_moved = c.lens_moved;
    FocusCheck check = check_focus(s, c.lens, c.frame);
    EXPECT_EQ(check.verdict, c.verdict) << c.what;
    EXPECT_EQ(check.reason, c.reason) << c.what;
    if (c.reason == SweepReason::Blurred || c.verdict == FocusCheck::Verdict::Keep) {
      EXPECT_EQ(check.reference, 1000) << c.what;
      EXPECT_TRUE(check.sharpness == c.frame.sharpness || std::isnan(c.frame.sharpness)) << c.what;
    }
  }
}

TEST(Look, JpegSharpnessSeesTheBlurAtEverySizeAndRefusesWhatIsNoJpeg) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});
  for (auto [width, height] : {std::pair{640u, 480u}, {1920u, 1080u}}) {
    ASSERT_TRUE(test::service().set_control("0", "focus", 0));
    auto blurred = test::service().grab_jpeg("0", width, height);
    ASSERT_TRUE(test::service().set_control("0", "focus", 120));
    auto sharp = test::service().grab_jpeg("0", width, height);
    ASSERT_TRUE(blurred && sharp);
    auto b = jpeg_sharpness(*blurred), s = jpeg_sharpness(*sharp);
    ASSERT_TRUE(b && s);
    EXPECT_EQ(s->width, width);
    EXPECT_EQ(s->height, height);
    EXPECT_GT(s->sharpness, 10 * b->sharpness) << width;
  }
  auto refused = jpeg_sharpness("not a jpeg");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the frame could not be decoded: ")) << refused.error();
}

}  // namespace
}  // namespace glimmet::camera
