#pragma once
// Emulated UVC cameras behind the device-I/O seam: the whole V4L2 layer and
// everything above it run unchanged on them, in tests and with --demo-camera.
// Each camera offers MJPEG and YUYV modes, the twelve usual controls, and a
// test chart rendered blurred in proportion to how far the lens is from its
// in-focus position, so a focus sweep finds one clear peak. Faults can be
// injected for tests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/v4l2/device_io.h"

namespace glimmet::camera {

struct EmulatedControl {
  std::uint32_t id;    // V4L2 control id
  std::uint32_t type;  // V4L2_CTRL_TYPE_INTEGER, _BOOLEAN or _MENU
  std::int32_t min, max, step, default_value, value;
};

struct EmulatedSize {
  std::uint32_t width, height;
  std::vector<std::uint32_t> rates;  // frames per second
};

struct EmulatedCameraConfig {
  std::string card = "Glimmet Demo Camera";
  std::string serial = "0001";
  bool mjpeg = true;
  bool yuyv = true;
  std::vector<EmulatedSize> sizes = {{640, 480, {60, 30, 15}}, {1280, 720, {30, 15}}, {1920, 1080, {30, 5}}};
  std::vector<EmulatedControl> controls = default_controls();
  std::int32_t in_focus = 120;  // the lens position that renders sharp
  bool flat_scene = false;      // one grey level: nothing to be sharp about
  bool pacing = true;           // deliver frames at the mode's rate; off: at once

  // Faults.
  bool busy = false;                  // claimed by another program
  std::set<int> failing_grabs;        // grab numbers (from 1 per stream) that fail
  std::set<int> throwing_grabs;       // grab numbers whose driver code throws
  std::size_t mjpeg_zero_tail = 0;    // zero bytes after each MJPEG frame
  std::size_t mjpeg_garbage_tail = 0; // junk bytes (no end marker) after each MJPEG frame
  bool mjpeg_all_zero = false;        // MJPEG buffers hold only zeros
  bool stalled = false;               // the stream starts but no frame ever comes
  std::set<std::uint32_t> refused_controls;  // control ids whose writes fail
  // A driver that sets this pixel format (a V4L2 fourcc: MJPEG, YUYV, NV12,
  // GREY, RGB24 or BGR24) whatever was asked, while still listing only its
  // MJPEG and YUYV modes; 0: the format asked for, as a sound driver does.
  std::uint32_t delivered_format = 0;

  // Focus 0..250 step 5, automatic focus on, zoom 100..500, and so on.
  static std::vector<EmulatedControl> default_controls();
};

// Removes or replaces one control of a configuration.
EmulatedCameraConfig without_control(EmulatedCameraConfig config, std::uint32_t id);
EmulatedCameraConfig with_control(EmulatedCameraConfig config, EmulatedControl control);

// Several emulated cameras at once. Camera i appears as /dev/video{2i}, with a
// UVC-style metadata node /dev/video{2i+1} that cannot capture.
class EmulatedCameras final : public DeviceIo {
 public:
  explicit EmulatedCameras(std::vector<EmulatedCameraConfig> cameras);
  ~EmulatedCameras() override;

  // The current value of a control of camera i (what the "hardware" holds).
  std::int32_t control_value(std::size_t camera, std::uint32_t id);
  // How many times camera i was opened; streams started on it.
  int opens(std::size_t camera);
  int streams_started(std::size_t camera);
  // Open file descriptors across all cameras (0 when everything was closed).
  int open_descriptors();

  std::vector<std::string> video_nodes() override;
  std::vector<std::pair<std::string, std::string>> stable_names() override;
  int open(const std::string& path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(std::size_t length, int prot, int flags, int fd, long offset) override;
  int munmap(void* address, std::size_t length) override;
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override;

  struct Camera;

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Camera>> cameras_;
  struct Open {
    std::size_t camera;
    bool metadata;
  };
  std::vector<std::pair<int, Open>> fds_;
  int next_fd_ = 100;

  Open* find(int fd);
};

}  // namespace glimmet::camera
