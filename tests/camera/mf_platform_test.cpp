// The camera service through the Media Foundation layer, on emulated devices
// behind its device seam: listing and ids, modes, grabs in the type the device
// took, the controls with automatic focus as the focus's Auto flag, and the
// sweep. (On Windows the service, controls and sweep tests run through this
// layer too.)
#include <gtest/gtest.h>

#include <map>

#include <cctype>

#include "camera/emulated/emulated_mf_devices.h"
#include "camera/media_foundation/mf_platform.h"
#include "camera_fixture.h"

namespace glimmet::camera {
namespace {

using test::decode_jpeg;
using test::install_emulated_mf;

// The frame's size once decoded, or a failure.
void expect_jpeg_of_size(const Result<std::string>& jpeg, std::uint32_t width, std::uint32_t height) {
  ASSERT_TRUE(jpeg) << jpeg.error();
  auto image = decode_jpeg(*jpeg);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
}

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(MfPlatform, ListsDevicesInTheSystemsOrderWithStableIds) {
  EmulatedCameraConfig front, back, busy;
  front.card = "Front Camera";
  back.card = "Back Camera";
  back.serial = "0002";
  front = without_control(front, Property::Focus);
  busy.card = "Busy Camera";
  busy.serial = "0003";
  busy.busy = true;
  busy = without_control(busy, Property::Focus);
  auto cameras = install_emulated_mf({front, back, busy});
  // A camera in use elsewhere opens (it fails when its stream starts), so it is listed.
  auto listed = test::service().list_cameras();
  ASSERT_EQ(listed.size(), 3u);
  // The focusable camera first; ids are the system's positions, whatever the order shown.
  EXPECT_EQ(listed[0].id, "1");
  EXPECT_EQ(listed[0].name, "Back Camera");
  EXPECT_EQ(listed[0].description, cameras->symbolic_link(1));
  EXPECT_TRUE(listed[0].focusable);
  EXPECT_EQ(listed[1].id, "0");
  EXPECT_EQ(listed[1].name, "Front Camera");
  EXPECT_FALSE(listed[1].focusable);
  EXPECT_EQ(listed[2].id, "2");
  auto again = test::service().list_cameras();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].id, "1");
  EXPECT_EQ(again[1].id, "0");

  // The symbolic link names a camera too, in any case; other texts name none.
  auto by_link = test::service().list_controls(upper(cameras->symbolic_link(1)));
  ASSERT_TRUE(by_link) << by_link.error();
  EXPECT_EQ(by_link->size(), 12u);
  struct Case {
    std::string id, error;
  } cases[] = {
      {"3", "open camera 3: no camera at position 3"},
      {"Back Camera", "open camera Back Camera: no camera matches 'Back Camera'"},
      {"2", "camera 2 produced no frames: ReadSample: The hardware MFT failed to start streaming due to lack of "
            "hardware resources. (0xC00D3704) — Another program is using the camera (a video call, the Camera "
            "app): close it there, then try again."},
  };
  for (const auto& c : cases) {
    auto frame = test::service().grab_jpeg(c.id, 640, 480);
    ASSERT_FALSE(frame) << c.id;
    EXPECT_EQ(frame.error(), c.error);
  }
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(MfPlatform, NativeTypesBecomeModesAndTheNearestIsOpened) {
  EmulatedCameraConfig config;
  config.sizes = {{640, 480, {30, 15}}, {1280, 720, {30}}};
  auto cameras = install_emulated_mf({config});
  MfPlatform platform(cameras);
  auto camera = platform.open(CameraRef{0u});
  ASSERT_TRUE(camera) << camera.error();
  auto modes = platform.list_modes(**camera);
  ASSERT_TRUE(modes) << modes.error();
  const auto M = PixelFormat::Mjpeg, Y = PixelFormat::Yuyv;
  EXPECT_EQ(*modes, (std::vector<Mode>{{640, 480, M, 30}, {640, 480, M, 15}, {1280, 720, M, 30},
                                       {640, 480, Y, 30}, {640, 480, Y, 15}, {1280, 720, Y, 30}}));
  platform.close(**camera);
  EXPECT_EQ(cameras->open_handles(), 0);

  // 1920x1080 asked: the 1280x720 MJPEG type is the nearest, and its frame is passed through.
  expect_jpeg_of_size(test::service().grab_jpeg("0", 1920, 1080), 1280, 720);
  EXPECT_EQ(cameras->streams_started(0), 1);
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(MfPlatform, FramesInTheTypeTheDeviceTookAreEncoded) {
  // Devices that list MJPEG but take another subtype when it is set, and
  // devices with no MJPEG type at all.
  EmulatedCameraConfig yuy2, nv12, trailing;
  yuy2.delivered_format = PixelFormat::Yuyv;
  nv12.delivered_format = PixelFormat::Nv12;
  trailing.mjpeg_zero_tail = 1000;
  auto cameras = install_emulated_mf({yuy2, nv12, trailing, yuyv_only(), nv12_only()});

  for (const char* id : {"0", "1", "3", "4"}) {
    SCOPED_TRACE(id);
    expect_jpeg_of_size(test::service().grab_jpeg(id, 640, 480), 640, 480);
  }
  auto trimmed = test::service().grab_jpeg("2", 640, 480);
  ASSERT_TRUE(trimmed) << trimmed.error();
  EXPECT_EQ(trimmed->substr(trimmed->size() - 2), "\xFF\xD9");
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(MfPlatform, CamerasInUseOrKeptFromDesktopAppsSayWhyAndWhatToDo) {
  using Denied = EmulatedCameraConfig::Denied;
  EmulatedCameraConfig fine, busy, denied_at_open, denied_at_start;
  busy.busy = true;
  denied_at_open.denied = Denied::AtOpen;
  denied_at_start.denied = Denied::AtStreamStart;
  auto cameras = install_emulated_mf({fine, busy, denied_at_open, denied_at_start});
  const std::string privacy =
      " — Windows' camera privacy setting keeps desktop apps from the camera: allow them in Settings → Privacy & "
      "security → Camera → \"Let desktop apps access your camera\" (ms-settings:privacy-webcam), then try again.";

  // Every camera stays listed: one that Windows keeps from desktop apps with
  // a note that says where to allow it.
  auto listed = test::service().list_cameras();
  ASSERT_EQ(listed.size(), 4u);
  for (const auto& entry : listed) {
    SCOPED_TRACE(entry.id);
    EXPECT_EQ(entry.note, entry.id == "2" ? privacy.substr(std::string(" — ").size()) : "");
    EXPECT_EQ(entry.focusable, entry.id != "2");
  }

  struct Case {
    const char* id;
    std::string error;
  } cases[] = {
      {"1", "camera 1 produced no frames: ReadSample: The hardware MFT failed to start streaming due to lack of "
            "hardware resources. (0xC00D3704) — Another program is using the camera (a video call, the Camera "
            "app): close it there, then try again."},
      {"2", "open camera 2: MFCreateDeviceSource: Access is denied. (0x80070005)" + privacy},
      {"3", "camera 3 produced no frames: ReadSample: Access is denied. (0x80070005)" + privacy},
  };
  for (const auto& c : cases) {
    auto frame = test::service().grab_jpeg(c.id, 640, 480);
    ASSERT_FALSE(frame) << c.id;
    EXPECT_EQ(frame.error(), c.error);
  }
  EXPECT_TRUE(test::service().grab_jpeg("0", 640, 480));

  // Where real drivers refuse them: the mode is taken, the first read fails.
  MfPlatform platform(cameras);
  for (std::uint32_t i : {1u, 3u}) {
    auto camera = platform.open(CameraRef{i});
    ASSERT_TRUE(camera) << camera.error();
    auto modes = platform.list_modes(**camera);
    ASSERT_TRUE(modes) << modes.error();
    EXPECT_TRUE(platform.set_mode(**camera, modes->front())) << i;
    EXPECT_TRUE(platform.start(**camera)) << i;
    EXPECT_FALSE(platform.grab(**camera)) << i;
    platform.close(**camera);
  }
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(MfPlatform, AWarmCameraLetsGoWhenAnotherProgramTakesItOver) {
  EmulatedCameraConfig config;
  config.sizes = {{640, 480, {60}}};
  auto cameras = install_emulated_mf({config}, /*paced=*/true);
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, nullptr, std::chrono::seconds(30)));
  EXPECT_EQ(cameras->open_handles(), 1);
  cameras->preempt(0);
  EXPECT_TRUE(test::eventually([&] { return cameras->open_handles() == 0; }));
  GrabFacts facts;
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, &facts));
  EXPECT_FALSE(facts.age);
  EXPECT_EQ(cameras->streams_started(0), 2);
}

TEST(MfPlatform, MjpegWithoutHuffmanTablesGetsTheStandardOnes) {
  EmulatedCameraConfig bare;
  bare.mjpeg_huffman_tables = false;
  install_emulated_mf({EmulatedCameraConfig{}, bare});
  auto with_tables = test::service().grab_jpeg("0", 640, 480);
  auto without_tables = test::service().grab_jpeg("1", 640, 480);
  ASSERT_TRUE(with_tables) << with_tables.error();
  ASSERT_TRUE(without_tables) << without_tables.error();
  EXPECT_EQ(*without_tables, *with_tables);
}

TEST(MfPlatform, AutomaticFocusIsTheFocusPropertysAutoFlag) {
  EmulatedCameraConfig fixed = without_control(EmulatedCameraConfig{}, Property::FocusAuto);
  auto cameras = install_emulated_mf({EmulatedCameraConfig{}, fixed});
  ASSERT_TRUE(test::service().set_control("0", "Focus", 60));
  ASSERT_TRUE(test::service().set_control("0", "Pan", 3600));

  auto controls = test::service().list_controls("0");
  ASSERT_TRUE(controls) << controls.error();
  ASSERT_EQ(controls->size(), 12u);
  const ControlInfo& focus_auto = (*controls)[1];
  EXPECT_EQ(focus_auto.name, "FocusAuto");
  EXPECT_EQ(focus_auto.kind, "bool");
  EXPECT_EQ(focus_auto.value, 0);  // setting the focus by hand made it manual

  auto on = test::service().set_control("0", "FocusAuto", 1);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on->value, 0);
  EXPECT_EQ(cameras->control_value(0, Property::FocusAuto), 1);
  auto off = test::service().set_control("0", "focusauto", 0);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->value, 1);
  EXPECT_EQ(cameras->control_value(0, Property::FocusAuto), 0);
  // Switching modes keeps the lens, and never touches Pan (raw id 0 of the same interface).
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 60);
  EXPECT_EQ(cameras->control_value(0, Property::Pan), 3600);
  auto two = test::service().set_control("0", "FocusAuto", 2);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "FocusAuto takes 0..1, got 2");

  // A focus motor without an automatic mode: no FocusAuto, and the sweep still runs.
  auto fixed_controls = test::service().list_controls("1");
  ASSERT_TRUE(fixed_controls);
  EXPECT_EQ(fixed_controls->size(), 11u);
  auto missing = test::service().set_control("1", "FocusAuto", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "this camera has no FocusAuto control");
  EXPECT_TRUE(test::service().focus_sweep("1"));
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(MfPlatform, ControlsMapToCameraControlAndVideoProcAmp) {
  EmulatedCameraConfig stubborn;
  stubborn.refused_controls = {Property::Gain, Property::Zoom};
  auto cameras = install_emulated_mf({EmulatedCameraConfig{}, stubborn});
  struct Case {
    const char* name;
    Property property;
    std::int64_t value;
  } cases[] = {
      {"Zoom", Property::Zoom, 150},         {"Tilt", Property::Tilt, -3600},
      {"Exposure", Property::Exposure, 100}, {"Brightness", Property::Brightness, -10},
      {"Contrast", Property::Contrast, 40},  {"Saturation", Property::Saturation, 100},
      {"Sharpness", Property::Sharpness, 5}, {"Gain", Property::Gain, 30},
      {"WhiteBalance", Property::WhiteBalance, 5000},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::service().set_control("0", c.name, c.value)) << c.name;
    EXPECT_EQ(cameras->control_value(0, c.property), c.value) << c.name;
  }
  auto range = test::service().set_control("0", "Zoom", 501);
  ASSERT_FALSE(range);
  EXPECT_EQ(range.error(), "Zoom takes 100..500, got 501");
  struct Refusal {
    const char* name;
    std::int64_t value;
    const char* error;
  } refusals[] = {
      {"Gain", 50, "set Gain = 50: IAMVideoProcAmp::Set: Access is denied. (0x80070005)"},
      {"Zoom", 150, "set Zoom = 150: IAMCameraControl::Set: Access is denied. (0x80070005)"},
  };
  for (const auto& r : refusals) {
    auto refused = test::service().set_control("1", r.name, r.value);
    ASSERT_FALSE(refused) << r.name;
    EXPECT_EQ(refused.error(), r.error);
  }
  EXPECT_EQ(cameras->open_handles(), 0);
}

// Each control says the unit Media Foundation (IAMCameraControl, IAMVideoProcAmp) defines for it; the values stay the
// system's own.
TEST(MfPlatform, ControlsSayTheUnitsTheSystemDefines) {
  auto cameras = install_emulated_mf({EmulatedCameraConfig{}});
  auto controls = test::service().list_controls("0");
  ASSERT_TRUE(controls) << controls.error();
  std::map<std::string, std::string> units;
  for (const auto& c : *controls) units[c.name] = c.unit;
  EXPECT_EQ(units, (std::map<std::string, std::string>{
                       {"Focus", "mm"}, {"FocusAuto", ""}, {"Zoom", "mm"}, {"Pan", "deg"},
                       {"Tilt", "deg"}, {"Exposure", "log2 s"}, {"Brightness", ""}, {"Contrast", ""},
                       {"Saturation", ""}, {"Sharpness", ""}, {"Gain", ""}, {"WhiteBalance", "K"}}));
}

TEST(MfPlatform, TheSweepFindsTheLensAndLeavesAutomaticFocusOff) {
  auto cameras = install_emulated_mf({EmulatedCameraConfig{}});
  ASSERT_TRUE(test::service().set_control("0", "Pan", 7200));
  ASSERT_TRUE(test::service().set_control("0", "FocusAuto", 1));
  auto sweep = test::service().focus_sweep("0");
  ASSERT_TRUE(sweep) << sweep.error();
  EXPECT_EQ(sweep->focus, 120);
  EXPECT_EQ(sweep->samples.size(), 24u);  // 0..240 by 15, then 105..135 by 5
  EXPECT_EQ(sweep->range_min, 0);
  EXPECT_EQ(sweep->range_max, 250);
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 120);
  EXPECT_EQ(cameras->control_value(0, Property::FocusAuto), 0);
  EXPECT_EQ(cameras->control_value(0, Property::Pan), 7200);
  EXPECT_EQ(cameras->open_handles(), 0);
}

}  // namespace
}  // namespace glimmet::camera
