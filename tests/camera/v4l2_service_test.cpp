// The camera service through the V4L2 layer in particular: device nodes and
// their stable names as camera ids, and drivers that deliver another pixel
// format than the one they were asked for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <thread>

#include "camera/emulated/emulated_camera.h"
#include "camera/v4l2/device_io.h"
#include "camera_fixture.h"

namespace glimmet::camera {
namespace {

using test::decode_jpeg;
using test::install_emulated_v4l2;

TEST(CameraService, ResolvesPositionsAndIdentifiers) {
  EmulatedCameraConfig first, second;
  second.card = "Second Cam";
  second.serial = "77";
  install_emulated_v4l2({first, second});
  // The description is the driver and the bus.
  EXPECT_EQ(test::service().list_cameras().at(1).description, "uvcvideo usb-emulated-2");
  EXPECT_TRUE(test::service().grab_jpeg("+1", 640, 480));
  EXPECT_TRUE(test::service().grab_jpeg("/dev/video2", 640, 480));
  EXPECT_TRUE(test::service().grab_jpeg("usb-Second_Cam_77-video-index0", 640, 480));
  EXPECT_TRUE(test::service().grab_jpeg("/dev/v4l/by-id/usb-Second_Cam_77-video-index0", 640, 480));
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"0 ", "open camera 0 : no camera matches '0 '"},
      {"2", "open camera 2: no camera at position 2"},
      {"4294967296", "open camera 4294967296: no camera matches '4294967296'"},
      {"-1", "open camera -1: no camera matches '-1'"},
      {"Screen", "open camera Screen: no camera matches 'Screen'"},
      {"/dev/video3", "open camera /dev/video3: no camera matches '/dev/video3'"},  // a metadata node
      {"usb-Second_Cam_77-video-index1", "open camera usb-Second_Cam_77-video-index1: no camera matches "
                                         "'usb-Second_Cam_77-video-index1'"},
  };
  for (const auto& c : cases) {
    auto grab = test::service().grab_jpeg(c.id, 640, 480);
    ASSERT_FALSE(grab) << c.id;
    EXPECT_EQ(grab.error(), c.error);
  }
}

TEST(CameraService, LeavesOutACameraBusyInAnotherProgram) {
  // V4L2 refuses the format of a camera another program streams from.
  EmulatedCameraConfig busy, fine;
  busy.busy = true;
  fine.card = "Fine";
  auto cameras = install_emulated_v4l2({busy, fine});
  auto listed = test::service().list_cameras();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Fine");
  auto grab = test::service().grab_jpeg("0", 640, 480);
  ASSERT_FALSE(grab);
  EXPECT_EQ(grab.error(), "open camera 0: VIDIOC_S_FMT: Device or resource busy");
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(KernelDeviceIo, CountsEveryOpenOfAWatchedNodeThroughInotify) {
  // Any file serves: the kernel reports opens of device nodes the same way.
  char path[] = "/tmp/glimmet-node-XXXXXX";
  int made = ::mkstemp(path);
  ASSERT_GE(made, 0);
  ::close(made);
  KernelDeviceIo io;
  EXPECT_EQ(io.opens_seen(path), 0u);  // not watched
  ASSERT_TRUE(io.watch_opens(path));
  for (std::uint64_t i = 1; i <= 2; ++i) {
    ::close(::open(path, O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(io.opens_seen(path), i);
  }
  // Opens nobody counted in between may count as one, never as none.
  for (int i = 0; i < 3; ++i) ::close(::open(path, O_RDONLY | O_CLOEXEC));
  EXPECT_GE(io.opens_seen(path), 3u);
  // A node that goes away counts as taken.
  auto before = io.opens_seen(path);
  ::unlink(path);
  EXPECT_GT(io.opens_seen(path), before);
  io.unwatch_opens(path);
  EXPECT_EQ(io.opens_seen(path), 0u);
}

TEST(WarmCamera, LetsGoWhenAnotherProgramOpensItsNode) {
  EmulatedCameraConfig config;
  config.sizes = {{640, 480, {60}}};
  auto cameras = install_emulated_v4l2({config}, /*paced=*/true);
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, nullptr, std::chrono::seconds(30)));
  // This process's own opens (the listing looks at every node) are no
  // reason to let go.
  ASSERT_EQ(test::service().list_cameras().size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(cameras->open_handles(), 1);
  // Another program's open, then at once one of ours (the system folds two
  // opens that nobody has read yet into one): it is still seen.
  cameras->open_elsewhere(0);
  ASSERT_EQ(test::service().list_cameras().size(), 1u);
  EXPECT_TRUE(test::eventually([&] { return cameras->open_handles() == 0; }));
  // The next frame opens the camera again.
  GrabFacts facts;
  ASSERT_TRUE(test::service().grab_jpeg("0", 640, 480, &facts));
  EXPECT_FALSE(facts.age);
  EXPECT_EQ(cameras->streams_started(0), 2);
}

TEST(CameraService, RefusesAFrameFormatItCannotEncodeAndNamesIt) {
  // Drivers that list MJPEG but set another format when asked for it.
  struct Case {
    PixelFormat format;
    const char* name;
  } cases[] = {{PixelFormat::Gray, "GRAY"},
               {PixelFormat::RawRgb, "RAWRGB"},
               {PixelFormat::RawBgr, "RAWBGR"}};
  std::vector<EmulatedCameraConfig> configs;
  for (const auto& c : cases) {
    configs.emplace_back();
    configs.back().card = std::string("Odd ") + c.name;
    configs.back().delivered_format = c.format;
  }
  auto cameras = install_emulated_v4l2(configs);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // By position, and by the stable name, which the message repeats as given.
    std::string by_id = "usb-Odd_" + std::string(cases[i].name) + "_0001-video-index0";
    for (const std::string& id : {std::to_string(i), by_id}) {
      auto jpeg = test::service().grab_jpeg(id, 640, 480);
      ASSERT_FALSE(jpeg) << id;
      EXPECT_EQ(jpeg.error(), "camera " + id + " offered none of MJPEG, YUYV and NV12 (it gave " + cases[i].name +
                                  "). Almost every webcam supports one of those; please report this camera so "
                                  "the format can be added.");
    }
  }
  EXPECT_EQ(cameras->open_handles(), 0);
}

// Each control says the unit V4L2 defines for it; the values stay the
// system's own.
TEST(CameraService, ControlsSayTheUnitsTheSystemDefines) {
  auto cameras = install_emulated_v4l2({EmulatedCameraConfig{}});
  auto controls = test::service().list_controls("0");
  ASSERT_TRUE(controls) << controls.error();
  std::map<std::string, std::string> units;
  for (const auto& c : *controls) units[c.name] = c.unit;
  EXPECT_EQ(units, (std::map<std::string, std::string>{
                       {"Focus", ""}, {"FocusAuto", ""}, {"Zoom", ""}, {"Pan", "arcsec"},
                       {"Tilt", "arcsec"}, {"Exposure", "100 µs"}, {"Brightness", ""}, {"Contrast", ""},
                       {"Saturation", ""}, {"Sharpness", ""}, {"Gain", ""}, {"WhiteBalance", "K"}}));
}

TEST(CameraService, EncodesAnUncompressedFrameThatArrivesOnTheMjpegPath) {
  // The same chart from a sound camera and from ones that send YUYV or NV12
  // when asked for MJPEG, at 1280x720 (the nearest size to 1920x1080 here).
  EmulatedCameraConfig sound, sends_yuyv, sends_nv12;
  sound.sizes = sends_yuyv.sizes = sends_nv12.sizes = {{1280, 720, {30}}, {640, 480, {30}}};
  sends_yuyv.delivered_format = PixelFormat::Yuyv;
  sends_nv12.delivered_format = PixelFormat::Nv12;
  auto cameras = install_emulated_v4l2({sound, sends_yuyv, sends_nv12});
  {
    // The driver answers a request for MJPEG with YUYV.
    int fd = cameras->open("/dev/video2", 0);
    ASSERT_GE(fd, 0);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    format.fmt.pix.width = 1280;
    format.fmt.pix.height = 720;
    EXPECT_EQ(cameras->ioctl(fd, VIDIOC_S_FMT, &format), 0);
    EXPECT_EQ(format.fmt.pix.pixelformat, std::uint32_t(V4L2_PIX_FMT_YUYV));
    cameras->close(fd);
  }
  // The picture is the chart, not noise or a shifted copy: it matches the
  // sound camera's MJPEG frame up to JPEG rounding.
  auto reference_jpeg = test::service().grab_jpeg("0", 1920, 1080);
  ASSERT_TRUE(reference_jpeg) << reference_jpeg.error();
  auto reference = decode_jpeg(*reference_jpeg);
  ASSERT_TRUE(reference.ok) << reference.error;
  for (const char* id : {"1", "2"}) {
    auto jpeg = test::service().grab_jpeg(id, 1920, 1080);
    ASSERT_TRUE(jpeg) << id << ": " << jpeg.error();
    auto image = decode_jpeg(*jpeg);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, 1280u);
    EXPECT_EQ(image.height, 720u);
    EXPECT_EQ(image.components, 3);
    ASSERT_EQ(reference.rgb.size(), image.rgb.size());
    double difference = 0;
    for (std::size_t i = 0; i < image.rgb.size(); ++i)
      difference += std::abs(int(std::uint8_t(image.rgb[i])) - int(std::uint8_t(reference.rgb[i])));
    EXPECT_LT(difference / double(image.rgb.size()), 1.0) << id;
  }
  EXPECT_EQ(cameras->open_handles(), 0);
}

}  // namespace
}  // namespace glimmet::camera
