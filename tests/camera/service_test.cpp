// The camera service through the system's capture layer, on emulated cameras:
// mode selection, listing, frame grabs and their faults, and the closing rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <thread>

#include "camera_fixture.h"
#include "image/jpeg_span.h"

namespace glimmet::camera {
namespace {

using test::decode_jpeg;
using test::install_emulated;

Mode mode(std::uint32_t w, std::uint32_t h, PixelFormat f, double fps) { return Mode{w, h, f, fps}; }

TEST(SelectMode, NearestSizeOfTheFormatThenTheRateNearestThirty) {
  const auto M = PixelFormat::Mjpeg, Y = PixelFormat::Yuyv;
  std::vector<Mode> modes = {mode(1920, 1080, Y, 5),  mode(1280, 720, M, 15), mode(1280, 720, M, 60),
                             mode(1280, 720, M, 25),  mode(640, 480, M, 30),   mode(640, 480, M, 30.0001),
                             mode(320, 240, M, 30),   mode(1920, 1080, Y, 30), mode(800, 600, M, 35)};
  struct Case {
    std::uint32_t w, h;
    PixelFormat f;
    std::optional<Mode> expected;
  } cases[] = {
      {1920, 1080, M, mode(1280, 720, M, 25)},  // no 1080p MJPEG: nearest, then 25 beats 15 and 60
      {640, 480, M, mode(640, 480, M, 30)},     // exact; first of the equal rates
      {1920, 1080, Y, mode(1920, 1080, Y, 30)},
      {10, 10, Y, mode(1920, 1080, Y, 30)},     // the only YUYV size
      {720, 540, M, mode(640, 480, M, 30)},     // 640x480 (d 8500) and 800x600 (d 10000)
      {0, 0, M, mode(320, 240, M, 30)},
      {640, 480, PixelFormat::Nv12, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(select_mode(modes, c.w, c.h, c.f), c.expected) << c.w << "x" << c.h;
  // Equal distances: the mode listed first wins.
  std::vector<Mode> tie = {mode(600, 480, M, 30), mode(680, 480, M, 30)};
  EXPECT_EQ(select_mode(tie, 640, 480, M), tie[0]);
}

TEST(CameraService, NoCameraMeansAnEmptyList) {
  install_emulated({});
  EXPECT_TRUE(test::service().list_cameras().empty());
  EXPECT_FALSE(test::service().first_camera());
}

TEST(CameraService, ListsFocusableCamerasFirstThenByNumber) {
  // Twelve cameras; only 2 and 10 can move their focus. A text sort would put "10" before "2".
  std::vector<EmulatedCameraConfig> configs(12);
  for (std::size_t i = 0; i < configs.size(); ++i) {
    configs[i].card = "Cam " + std::to_string(i);
    if (i != 2 && i != 10) configs[i] = without_control(configs[i], Property::Focus);
  }
  auto cameras = install_emulated(configs);
  std::vector<std::string> ids;
  for (const auto& entry : test::service().list_cameras()) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "10", "0", "1", "3", "4", "5", "6", "7", "8", "9", "11"}));
  auto first = test::service().first_camera();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "Cam 2");
  EXPECT_TRUE(first->focusable);
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(CameraService, LeavesOutCamerasWithNoFormatItServes) {
  EmulatedCameraConfig fine, none = yuyv_only();
  fine.card = "Fine";
  none.yuyv = false;
  install_emulated({none, fine});
  auto cameras = test::service().list_cameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].id, "1");
  EXPECT_EQ(cameras[0].name, "Fine");
  auto none_grab = test::service().grab_jpeg("0", 640, 480);
  ASSERT_FALSE(none_grab);
  EXPECT_EQ(none_grab.error(), "open camera 0: the camera offers no MJPEG, YUYV or NV12 mode");
  auto none_sweep = test::service().focus_sweep("0");
  ASSERT_FALSE(none_sweep);
  EXPECT_EQ(none_sweep.error(), "open camera 0: the camera offers no YUYV, NV12 or MJPEG mode");
}

// Mean absolute difference of two decoded pictures of one size.
double mean_difference(const test::DecodedJpeg& a, const test::DecodedJpeg& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int(std::uint8_t(a.rgb[i])) - int(std::uint8_t(b.rgb[i])));
  return sum / double(a.rgb.size());
}

TEST(CameraService, ServesCamerasWithoutMjpegInTheBestFormatTheyHave) {
  struct Case {
    const char* what;
    EmulatedCameraConfig config;
    PixelFormat frames;  // the format frames come in
  } cases[] = {
      {"MJPEG and YUYV", EmulatedCameraConfig{}, PixelFormat::Mjpeg},
      {"YUYV only", yuyv_only(), PixelFormat::Yuyv},
      {"NV12 only", nv12_only(), PixelFormat::Nv12},
      {"YUYV and NV12", [] { auto c = nv12_only(); c.yuyv = true; return c; }(), PixelFormat::Yuyv},
      {"MJPEG only", [] { EmulatedCameraConfig c; c.yuyv = false; return c; }(), PixelFormat::Mjpeg},
  };
  std::vector<EmulatedCameraConfig> configs;
  for (const auto& c : cases) {
    configs.push_back(c.config);
    configs.back().sizes = {{640, 480, {30}}, {1280, 720, {30}}};
  }
  for (const auto& layer : test::emulated_layers()) {
    SCOPED_TRACE(layer.name);
    auto cameras = layer.install(configs, false, std::chrono::seconds(5));
    EXPECT_EQ(test::service().list_cameras().size(), std::size(cases));
    auto reference = decode_jpeg(test::service().grab_jpeg("0", 1280, 720).value_or(""));
    ASSERT_TRUE(reference.ok) << reference.error;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].what);
      std::string id = std::to_string(i);
      GrabFacts facts;
      auto jpeg = test::service().grab_jpeg(id, 1280, 720, &facts);
      ASSERT_TRUE(jpeg) << jpeg.error();
      EXPECT_EQ(facts.mode.format, cases[i].frames);
      auto image = decode_jpeg(*jpeg);
      ASSERT_TRUE(image.ok) << image.error;
      EXPECT_EQ(image.width, 1280u);
      EXPECT_EQ(image.height, 720u);
      // The chart itself, not noise, a shifted copy or swapped colours.
      EXPECT_LT(mean_difference(image, reference), 2.0);
      auto controls = test::service().list_controls(id);
      ASSERT_TRUE(controls) << controls.error();
      EXPECT_EQ(controls->size(), 12u);
      // The sweep scores frames of any of them and finds the lens.
      auto sweep = test::service().focus_sweep(id);
      ASSERT_TRUE(sweep) << sweep.error();
      EXPECT_EQ(sweep->focus, 120);
    }
    EXPECT_EQ(cameras->open_handles(), 0);
  }
}

TEST(CameraService, GrabsAJpegAtTheNearestMjpegSize) {
  EmulatedCameraConfig config;
  config.sizes = {{1280, 720, {30}}, {640, 480, {30}}};
  auto cameras = install_emulated({config});
  for (auto [w, h, ew, eh] : {std::tuple{1920u, 1080u, 1280u, 720u}, {640u, 480u, 640u, 480u}, {1u, 1u, 640u, 480u}}) {
    auto jpeg = test::service().grab_jpeg("0", w, h);
    ASSERT_TRUE(jpeg) << jpeg.error();
    auto image = decode_jpeg(*jpeg);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, ew);
    EXPECT_EQ(image.height, eh);
  }
  EXPECT_EQ(cameras->streams_started(0), 3);
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(CameraService, UsesTheSixthGrab) {
  struct Case {
    std::set<int> failing;
    bool ok;
  } cases[] = {{{1, 2, 3, 4, 5}, true}, {{6}, false}, {{2, 6}, false}, {{}, true}};
  for (const auto& c : cases) {
    EmulatedCameraConfig config;
    config.failing_grabs = c.failing;
    auto cameras = install_emulated({config});
    auto jpeg = test::service().grab_jpeg("0", 640, 480);
    EXPECT_EQ(bool(jpeg), c.ok);
    if (!c.ok) {
      // The reason follows: the system's words for the failed sixth grab.
      EXPECT_TRUE(jpeg.error().starts_with("camera 0 produced no frames: ")) << jpeg.error();
      EXPECT_GT(jpeg.error().size(), std::string("camera 0 produced no frames: ").size());
    }
    EXPECT_EQ(cameras->open_handles(), 0);
  }
}

TEST(CameraService, ContainsACrashInTheDriverAndKeepsWorking) {
  EmulatedCameraConfig config;
  config.throwing_grabs = {6};
  auto cameras = install_emulated({config});
  auto crashed = test::service().grab_jpeg("0", 640, 480);
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error(), "camera 0 produced no frames: the camera platform crashed");
  EXPECT_EQ(cameras->open_handles(), 0);
  // The lock is free again and the next request starts from scratch (grab 6
  // of a new stream throws again; the first five crash-free grabs do not matter).
  config.throwing_grabs = {3};
  cameras = install_emulated({config});
  EXPECT_TRUE(test::service().grab_jpeg("0", 640, 480));
  std::thread other([] { EXPECT_FALSE(test::service().list_cameras().empty()); });
  other.join();
}

TEST(CameraService, TrimsMjpegPaddingAndRefusesWhatIsNoJpeg) {
  EmulatedCameraConfig zeros, garbage, all_zero;
  zeros.mjpeg_zero_tail = 1000;
  garbage.mjpeg_garbage_tail = 300;
  all_zero.mjpeg_all_zero = true;
  install_emulated({zeros, garbage, all_zero});
  for (const char* id : {"0", "1"}) {
    auto jpeg = test::service().grab_jpeg(id, 640, 480);
    ASSERT_TRUE(jpeg) << jpeg.error();
    ASSERT_GE(jpeg->size(), 4u);
    EXPECT_EQ(std::uint8_t((*jpeg)[0]), 0xFF);
    EXPECT_EQ(std::uint8_t(jpeg->end()[-2]), 0xFF);
    EXPECT_EQ(std::uint8_t(jpeg->end()[-1]), 0xD9);
    EXPECT_TRUE(decode_jpeg(*jpeg).ok);
  }
  auto zero = test::service().grab_jpeg("2", 640, 480);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "camera 2 produced 614400 bytes that are not a JPEG");
}

// UVC webcams often send MJPEG without Huffman tables; the frame handed out
// carries the standard ones the camera coded with, so it is byte for byte the
// frame of a camera that sends its tables.
TEST(CameraService, MjpegWithoutHuffmanTablesGetsTheStandardOnes) {
  EmulatedCameraConfig bare;
  bare.mjpeg_huffman_tables = false;
  EmulatedDevice device(bare);
  ASSERT_TRUE(device.choose(PixelFormat::Mjpeg, 640, 480));
  device.start_stream();
  auto sent = device.take_frame(device.frame_size());
  ASSERT_TRUE(sent);
  auto span = image::find_jpeg(*sent);
  ASSERT_TRUE(span);
  EXPECT_TRUE(span->tables_missing_at);

  install_emulated({EmulatedCameraConfig{}, bare});
  auto with_tables = test::service().grab_jpeg("0", 640, 480);
  auto without_tables = test::service().grab_jpeg("1", 640, 480);
  ASSERT_TRUE(with_tables) << with_tables.error();
  ASSERT_TRUE(without_tables) << without_tables.error();
  EXPECT_EQ(*without_tables, *with_tables);
}

TEST(CameraService, AStalledStreamGivesUpInsteadOfHoldingTheLock) {
  EmulatedCameraConfig config;
  config.stalled = true;
  auto cameras = install_emulated({config}, false, std::chrono::milliseconds(400));
  // Within one grab's limit once nothing came, not six.
  auto start = std::chrono::steady_clock::now();
  auto jpeg = test::service().grab_jpeg("0", 640, 480);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 400));
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error(), "camera 0 produced no frames: no frame arrived within 400 ms");
  EXPECT_EQ(cameras->open_handles(), 0);
  auto sweep = test::service().focus_sweep("0");
  ASSERT_FALSE(sweep);
  EXPECT_EQ(sweep.error(), "grab: no frame arrived within 400 ms");
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(CameraService, ConcurrentGrabsRunOneAfterTheOther) {
  auto cameras = install_emulated({EmulatedCameraConfig{}}, /*paced=*/true);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      if (test::service().grab_jpeg("0", 640, 480)) ++ok;
    });
  for (auto& t : threads) t.join();
  // A second opener would have been refused by the emulated camera as busy.
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(cameras->streams_started(0), 3);
}

}  // namespace
}  // namespace glimmet::camera
