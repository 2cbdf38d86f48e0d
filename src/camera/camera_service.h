#pragma once
// The camera service: the system's only door to webcams. `run` builds one over
// the camera platform (the real V4L2 one, or the demo camera) and hands it to
// whatever needs cameras; tests build their own over emulated cameras. No
// camera stays open between calls: every operation takes the service's camera
// lock, opens the camera, does its work, closes the camera and only then
// releases the lock. All operations block; callers on the asynchronous runtime
// use its camera worker.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "camera/camera_platform.h"
#include "camera/focus_memory.h"

namespace glimmet::camera {

struct CameraEntry {
  std::string id, name, description;
  bool focusable;  // has a Focus control that could be read
};

struct ControlInfo {
  std::string name;  // the KNOBS name
  std::string kind;  // "int" or "bool"
  std::int64_t min, max, step, default_value, value;
  std::string unit;  // the system's unit of the values; empty when it defines none
};

struct Sample {
  std::int64_t focus;
  double sharpness;
};

struct SweepResult {
  std::int64_t focus;       // where the lens was left: the sharpest position
  double sharpness;         // measured there; -1.0 when nothing was measured
  std::vector<Sample> samples;  // coarse pass, then fine pass
  std::int64_t range_min, range_max;
};

// One measured step of a focus sweep, for a caller that shows how far it got.
struct SweepStep {
  enum class Stage { Coarse, Fine } stage;
  int step;         // 1-based, within the stage
  int stage_steps;  // steps of this stage
  int done;         // steps measured so far, both stages
  int total;        // steps of the whole sweep: exact in the fine stage, at most this before
  std::int64_t position;
  double sharpness;
};
using SweepListener = std::function<void(const SweepStep&)>;

// How a grabbed frame was made: the mode the camera ran in, when its last
// frame arrived, and the focus position when the camera has a focus control.
struct GrabFacts {
  Mode mode;
  std::chrono::system_clock::time_point captured_at;
  std::optional<std::int64_t> focus;
};

// An opened camera. Closing it (on destruction at the latest) stops a running
// stream first; declare it after the lock guard so it closes before the lock
// is released.
class CameraHandle {
 public:
  CameraHandle(std::shared_ptr<CameraPlatform> platform, std::unique_ptr<PlatformCamera> camera)
      : platform_(std::move(platform)), camera_(std::move(camera)) {}
  CameraHandle(CameraHandle&&) = default;
  CameraHandle& operator=(CameraHandle&&) = delete;
  CameraHandle(const CameraHandle&) = delete;
  ~CameraHandle() { close(); }

  CameraPlatform& platform() { return *platform_; }
  PlatformCamera& camera() { return *camera_; }
  void close() {
    if (camera_) {
      platform_->close(*camera_);
      camera_.reset();
    }
  }

 private:
  std::shared_ptr<CameraPlatform> platform_;
  std::unique_ptr<PlatformCamera> camera_;
};

// The mode a request gets: the requested format, the nearest size (first on
// ties), then the rate nearest 30 frames a second (first on ties).
std::optional<Mode> select_mode(const std::vector<Mode>& modes, std::uint32_t width, std::uint32_t height,
                                PixelFormat format);

// "0", "+7": a position; any other text is an identifier for the platform.
CameraRef camera_ref(const std::string& camera_id);

class CameraService {
 public:
  explicit CameraService(std::shared_ptr<CameraPlatform> platform) : platform_(std::move(platform)) {}
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;

  // Focusable cameras first, then by camera number. Never fails: whatever goes
  // wrong leaves cameras out.
  std::vector<CameraEntry> list_cameras();
  // The default camera of the whole system: the first of list_cameras.
  std::optional<CameraEntry> first_camera();
  // One JPEG from the camera, at the size of the MJPEG mode nearest the request.
  // `facts`, when given, is filled in on success.
  Result<std::string> grab_jpeg(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                GrabFacts* facts = nullptr);

  // Defined in controls.cpp and focus_sweep.cpp.
  Result<std::vector<ControlInfo>> list_controls(const std::string& camera_id);
  Result<ControlInfo> set_control(const std::string& camera_id, std::string_view name, std::int64_t value);
  // `listener`, when given, hears of each step as it is measured (on the
  // calling thread, with the camera lock held); it changes nothing.
  Result<SweepResult> focus_sweep(const std::string& camera_id, const SweepListener& listener = {});

  // --- steps shared by the service, the controls and the focus sweep ---

  // The one lock for all camera work of the service. It guards no data; a
  // holder that failed halfway leaves it usable (it is only ever held by
  // scoped guards).
  std::mutex& camera_lock() { return lock_; }
  // The platform under the service, for a caller that holds the camera lock.
  CameraPlatform& platform() { return *platform_; }

  // Resolves the id, chooses the mode and opens the camera with its stream
  // not yet started. The caller holds the camera lock.
  Result<CameraHandle> open_camera(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                   PixelFormat format);

  // Each camera's last sweep that found focus: written by focus_sweep,
  // forgotten when Focus or FocusAuto is set through set_control, read by a
  // look (look.h).
  FocusMemory& focus_memory() { return focus_memory_; }

 private:
  std::shared_ptr<CameraPlatform> platform_;
  std::mutex lock_;
  FocusMemory focus_memory_;
};

// The service over this machine's V4L2 cameras.
std::shared_ptr<CameraService> system_cameras();

// Runs one platform call, containing anything it throws: a crash in platform
// code becomes a failure like any other and leaves the process usable.
template <class F>
auto guard_camera_call(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    return fail("the camera platform crashed");
  }
}

}  // namespace glimmet::camera
