#pragma once
// The camera service: the system's only door to webcams. `run` builds one over
// the camera platform (the real V4L2 one, or the demo camera) and hands it to
// whatever needs cameras; tests build their own over emulated cameras. Every
// operation takes the service's camera lock, opens the camera, does its work,
// closes the camera and only then releases the lock. The exception is a
// camera kept warm by a frame that asked for it: it stays open and streaming
// for that long (see grab_jpeg), and frames, listings and controls of that
// camera use it as it is, without opening it again. All operations block;
// callers on the asynchronous runtime use its camera worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "camera/camera_platform.h"
#include "camera/focus_memory.h"

namespace glimmet::camera {

struct CameraEntry {
  std::string id, name, description;
  bool focusable;  // has a Focus control that could be read
  // Why the camera cannot be used until the user changes a system setting
  // (it was listed all the same); empty for a camera that opened.
  std::string note = {};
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
  // From a warm camera: how long before the answer the frame arrived.
  std::optional<std::chrono::milliseconds> age;
};

// The one lock for all camera work of a service: a mutex that every
// operation holds for its whole run. The warm camera's keeper takes frames
// under it between operations and steps aside whenever an operation waits.
// A holder that failed halfway leaves it usable (it is only ever held by
// scoped guards).
class CameraLock {
 public:
  void lock() {
    waiting_.fetch_add(1);
    mutex_.lock();
    waiting_.fetch_sub(1);
  }
  bool try_lock() { return mutex_.try_lock(); }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& patience) {
    waiting_.fetch_add(1);
    bool locked = mutex_.try_lock_for(patience);
    waiting_.fetch_sub(1);
    return locked;
  }
  void unlock() {
    mutex_.unlock();
    released_.notify_all();
  }

 private:
  friend class CameraService;
  std::timed_mutex mutex_;
  std::condition_variable_any released_;  // notified at every release
  std::atomic<int> waiting_{0};           // operations blocked in lock()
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

// The formats frames, listing and controls open a camera in, best first: the
// camera's own JPEG, else what the service encodes itself.
inline constexpr PixelFormat FRAME_FORMATS[] = {PixelFormat::Mjpeg, PixelFormat::Yuyv, PixelFormat::Nv12};
// The formats the focus sweep scores, cheapest first: luma straight from the
// frame, else decoded from JPEG.
inline constexpr PixelFormat SWEEP_FORMATS[] = {PixelFormat::Yuyv, PixelFormat::Nv12, PixelFormat::Mjpeg};

// select_mode in the first of `formats` the camera has any mode in.
std::optional<Mode> select_best_mode(const std::vector<Mode>& modes, std::uint32_t width, std::uint32_t height,
                                     std::span<const PixelFormat> formats);

// "0", "+7": a position; any other text is an identifier for the platform.
CameraRef camera_ref(const std::string& camera_id);

class CameraService {
 public:
  explicit CameraService(std::shared_ptr<CameraPlatform> platform);
  CameraService(const CameraService&) = delete;
  CameraService& operator=(const CameraService&) = delete;
  // Closes a warm camera and ends its keeper.
  ~CameraService();

  // Focusable cameras first, then by camera number. Never fails: whatever goes
  // wrong leaves cameras out.
  std::vector<CameraEntry> list_cameras();
  // The default camera of the whole system: the first of list_cameras.
  std::optional<CameraEntry> first_camera();
  // One JPEG from the camera, at the size of the mode nearest the request in
  // the best format it has. `facts`, when given, is filled in on success.
  // With `keep_warm`, the camera is not closed afterwards but keeps streaming
  // for that long after this request, a keeper taking its frames meanwhile:
  // a later request for the same camera and mode answers the newest of them
  // (no opening, no six grabs), with its age in the facts. A warm camera is
  // closed when its time runs out, when another program reaches for it or
  // its stream fails, when an operation needs another mode or camera, and by
  // shut_down. Without `keep_warm` (zero) a request still uses a camera that
  // is warm, and leaves its time as it was.
  Result<std::string> grab_jpeg(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                GrabFacts* facts = nullptr, std::chrono::milliseconds keep_warm = {});

  // Closes the warm camera and keeps none warm from now on (Quit, shutdown):
  // later frames are taken cold. Waits at most `patience` for the camera
  // lock, which a sweep may hold for seconds; past that the camera is left
  // for the end of the process to release.
  void shut_down(std::chrono::milliseconds patience);

  // Defined in controls.cpp and focus_sweep.cpp.
  Result<std::vector<ControlInfo>> list_controls(const std::string& camera_id);
  Result<ControlInfo> set_control(const std::string& camera_id, std::string_view name, std::int64_t value);
  // `listener`, when given, hears of each step as it is measured (on the
  // calling thread, with the camera lock held); it changes nothing.
  Result<SweepResult> focus_sweep(const std::string& camera_id, const SweepListener& listener = {});

  // --- steps shared by the service, the controls and the focus sweep ---

  // The one lock for all camera work of the service (and the warm camera).
  CameraLock& camera_lock() { return lock_; }
  // The platform under the service, for a caller that holds the camera lock.
  CameraPlatform& platform() { return *platform_; }

  // Resolves the id, chooses the mode and opens the camera with its stream
  // not yet started. The caller holds the camera lock.
  Result<CameraHandle> open_camera(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                   PixelFormat format);
  // The same in the first of `formats` the camera has.
  Result<CameraHandle> open_camera(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                   std::span<const PixelFormat> formats);

  // The warm camera when it is the one `camera_id` names, for an operation
  // that can do its work on it while it streams (reading and setting
  // controls); none otherwise. The caller holds the camera lock.
  CameraHandle* warm_camera(const std::string& camera_id);
  // Tells the warm camera that a control changed: the frames it already took
  // show the camera as it was. The caller holds the camera lock.
  void warm_camera_changed();
  // Closes the warm camera, if any. The caller holds the camera lock.
  void close_warm_camera();

  // Each camera's last sweep that found focus: written by focus_sweep,
  // forgotten when Focus or FocusAuto is set through set_control, read by a
  // look (look.h).
  FocusMemory& focus_memory() { return focus_memory_; }

 private:
  struct WarmCamera;
  Status take_warm_frame();
  void run_keeper();

  std::shared_ptr<CameraPlatform> platform_;
  CameraLock lock_;
  std::unique_ptr<WarmCamera> warm_;  // under lock_
  FocusMemory focus_memory_;
  std::atomic<bool> stopping_{false};
  std::thread keeper_;                // started with the first warm camera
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
