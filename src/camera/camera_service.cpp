#include "camera/camera_service.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "camera/message.h"

#include "base/text.h"
#include "camera/controls.h"
#include "camera/system_platform.h"
#include "image/encode.h"
#include "image/jpeg_span.h"

namespace glimmet::camera {
namespace {

constexpr std::uint32_t LIST_WIDTH = 640, LIST_HEIGHT = 480;
constexpr double FRAME_RATE = 30;
constexpr int GRABS_PER_FRAME = 6;
// A warm camera: how many frames a driver may hold queued (four buffers), how
// many pass after a control changed (as after a lens move in the sweep), and
// how much older than two frame intervals its newest frame may be to count
// as current.
constexpr int QUEUED_FRAMES = 4;
constexpr int FRAMES_AFTER_CHANGE = 3;
constexpr auto FRESH_SLACK = std::chrono::milliseconds(50);

// "MJPEG", "MJPEG or YUYV", "MJPEG, YUYV or NV12".
std::string format_names(std::span<const PixelFormat> formats) {
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) names += i + 1 == formats.size() ? " or " : ", ";
    names += format_name(formats[i]);
  }
  return names;
}

// Cameras that do not read as a number sort after every number.
std::uint64_t id_order(const std::string& id) {
  auto number = parse_unsigned(id, UINT32_MAX);
  return number ? *number : UINT32_MAX;
}

}  // namespace

std::string_view format_name(PixelFormat format) {
  switch (format) {
    case PixelFormat::Mjpeg: return "MJPEG";
    case PixelFormat::Yuyv: return "YUYV";
    case PixelFormat::Nv12: return "NV12";
    case PixelFormat::Gray: return "GRAY";
    case PixelFormat::RawRgb: return "RAWRGB";
    case PixelFormat::RawBgr: return "RAWBGR";
  }
  return "?";
}

std::shared_ptr<CameraService> system_cameras() {
  return std::make_shared<CameraService>(system_camera_platform());
}

std::optional<Mode> select_mode(const std::vector<Mode>& modes, std::uint32_t width, std::uint32_t height,
                                PixelFormat format) {
  // Distances in signed 32-bit arithmetic, wrapping as the hardware-sized
  // numbers would rather than trapping.
  auto distance = [&](const Mode& m) {
    std::int32_t dw = static_cast<std::int32_t>(m.width - width);
    std::int32_t dh = static_cast<std::int32_t>(m.height - height);
    return static_cast<std::int32_t>(std::uint32_t(dw) * std::uint32_t(dw) + std::uint32_t(dh) * std::uint32_t(dh));
  };
  const Mode* nearest = nullptr;
  for (const auto& m : modes)
    if (m.format == format && (!nearest || distance(m) < distance(*nearest))) nearest = &m;
  if (!nearest) return std::nullopt;
  const Mode* best = nullptr;
  for (const auto& m : modes)
    if (m.format == format && m.width == nearest->width && m.height == nearest->height &&
        (!best || std::abs(m.fps - FRAME_RATE) < std::abs(best->fps - FRAME_RATE)))
      best = &m;
  return *best;
}

std::optional<Mode> select_best_mode(const std::vector<Mode>& modes, std::uint32_t width, std::uint32_t height,
                                     std::span<const PixelFormat> formats) {
  for (PixelFormat format : formats)
    if (auto mode = select_mode(modes, width, height, format)) return mode;
  return std::nullopt;
}

CameraRef camera_ref(const std::string& camera_id) {
  if (auto position = parse_unsigned(camera_id, UINT32_MAX)) return CameraRef{static_cast<std::uint32_t>(*position)};
  return CameraRef{camera_id};
}

// A camera kept streaming between requests, and what its keeper took.
struct CameraService::WarmCamera {
  using Steady = std::chrono::steady_clock;
  WarmCamera(CameraRef ref, std::vector<Mode> modes, Mode mode, CameraHandle handle)
      : ref(std::move(ref)), modes(std::move(modes)), mode(mode), handle(std::move(handle)) {}

  CameraRef ref;           // the camera, as a position or an identifier
  std::vector<Mode> modes;  // all it has: whether a request fits `mode`
  Mode mode;               // the mode it streams in, as chosen for the first request
  CameraHandle handle;
  std::optional<Frame> latest;
  Steady::time_point latest_at;                      // when `latest` arrived
  std::chrono::system_clock::time_point latest_taken;  // the same on the wall clock
  Steady::time_point last_grab = Steady::now();
  int stale = 0;  // frames still to let pass before one shows the camera as it is now
  Steady::time_point until;  // when it closes

  std::chrono::nanoseconds interval() const {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / (mode.fps > 0 ? mode.fps : FRAME_RATE)));
  }
};

Result<CameraHandle> CameraService::open_camera(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                 PixelFormat format) {
  return open_camera(camera_id, width, height, std::span<const PixelFormat>(&format, 1));
}

Result<CameraHandle> CameraService::open_camera(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                                std::span<const PixelFormat> formats) {
  auto failed = [&](const std::string& why) { return fail(format_message("open camera {}: {}", camera_id, why)); };
  const std::shared_ptr<CameraPlatform>& platform = platform_;
  auto open_once = [&]() -> Result<CameraHandle> {
    auto opened = platform->open(camera_ref(camera_id));
    if (!opened) return failed(opened.error());
    CameraHandle handle(platform, std::move(*opened));
    auto modes = platform->list_modes(handle.camera());
    if (!modes) return failed(modes.error());
    auto mode = select_best_mode(*modes, width, height, formats);
    if (!mode) return failed(format_message("the camera offers no {} mode", format_names(formats)));
    if (auto set = platform->set_mode(handle.camera(), *mode); !set) return failed(set.error());
    return handle;
  };
  // Our own warm stream would hold the camera against us.
  if (warm_ && warm_->ref == camera_ref(camera_id)) close_warm_camera();
  auto handle = open_once();
  if (handle || !warm_) return handle;
  // The warm camera under another name, or a stream that leaves the bus no
  // room for this one: it gives way.
  close_warm_camera();
  return open_once();
}

std::vector<CameraEntry> CameraService::list_cameras() {
  const std::shared_ptr<CameraPlatform>& platform = platform_;
  auto cameras = guard_camera_call([&] { return platform->enumerate(); });
  if (!cameras) return {};
  std::vector<CameraEntry> entries;
  for (const auto& info : *cameras) {
    std::string id = std::to_string(info.position);
    std::lock_guard lock(camera_lock());
    auto focusable = [](CameraHandle& camera) {
      bool found = false;
      for (const auto& knob : KNOBS) {
        auto control = read_control(camera, knob);
        if (control && control->info.name == "Focus") found = true;
      }
      return found;
    };
    // A warm camera is read where it streams, and stays warm.
    if (CameraHandle* warm = warm_camera(id)) {
      entries.push_back(CameraEntry{id, info.name, info.description, focusable(*warm)});
      continue;
    }
    auto camera = open_camera(id, LIST_WIDTH, LIST_HEIGHT, FRAME_FORMATS);
    if (!camera) {
      // Blocked by a system setting: listed, saying so. No mode this build
      // can serve, or busy elsewhere: not listed.
      if (auto note = platform->blocked_note(camera.error()))
        entries.push_back(CameraEntry{id, info.name, info.description, false, std::move(*note)});
      continue;
    }
    bool has_focus = focusable(*camera);
    camera->close();
    entries.push_back(CameraEntry{id, info.name, info.description, has_focus});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const CameraEntry& a, const CameraEntry& b) {
    if (a.focusable != b.focusable) return a.focusable;
    return id_order(a.id) < id_order(b.id);
  });
  return entries;
}

std::optional<CameraEntry> CameraService::first_camera() {
  auto cameras = list_cameras();
  if (cameras.empty()) return std::nullopt;
  return cameras.front();
}

// The JPEG of a grabbed frame: an MJPEG frame cut out of its buffer, the
// others encoded.
static Result<std::string> frame_jpeg(const std::string& camera_id, const Frame& frame) {
  switch (frame.format) {
    case PixelFormat::Mjpeg:
      // The image the buffer begins with, without the padding drivers leave
      // behind it, and with the standard Huffman tables when it has none. A
      // buffer that holds no complete image is no frame.
      if (auto image = image::jpeg_at_start(frame.bytes)) return std::move(*image);
      return fail(format_message("camera {} produced {} bytes that are not a JPEG", camera_id, frame.bytes.size()));
    case PixelFormat::Yuyv: return image::yuyv_to_jpeg(frame.bytes, frame.width, frame.height);
    case PixelFormat::Nv12: return image::nv12_to_jpeg(frame.bytes, frame.width, frame.height);
    default:
      return fail(format_message("camera {} offered none of MJPEG, YUYV and NV12 (it gave {}). Almost every webcam "
                                 "supports one of those; please report this camera so the format can be added.",
                                 camera_id, format_name(frame.format)));
  }
}

CameraService::CameraService(std::shared_ptr<CameraPlatform> platform) : platform_(std::move(platform)) {}

CameraService::~CameraService() {
  {
    // Set under the lock, so the keeper cannot miss it between looking and
    // waiting; taken as an operation takes it, so the keeper steps aside.
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  if (keeper_.joinable()) keeper_.join();
  close_warm_camera();
}

CameraHandle* CameraService::warm_camera(const std::string& camera_id) {
  if (!warm_ || warm_->ref != camera_ref(camera_id)) return nullptr;
  return &warm_->handle;
}

void CameraService::warm_camera_changed() {
  if (warm_) warm_->stale = std::max(warm_->stale, FRAMES_AFTER_CHANGE);
}

void CameraService::close_warm_camera() { warm_.reset(); }

Status CameraService::take_warm_frame() {
  WarmCamera& warm = *warm_;
  CameraPlatform& platform = warm.handle.platform();
  // Frames the driver queued while nobody took them show the past.
  if (WarmCamera::Steady::now() - warm.last_grab > 2 * warm.interval())
    warm.stale = std::max(warm.stale, QUEUED_FRAMES);
  for (;;) {
    auto frame = guard_camera_call([&] { return platform.grab(warm.handle.camera()); });
    warm.last_grab = WarmCamera::Steady::now();
    if (!frame) return fail(frame.error());
    if (warm.stale > 0) {
      --warm.stale;
      continue;
    }
    warm.latest = std::move(*frame);
    warm.latest_at = warm.last_grab;
    warm.latest_taken = std::chrono::system_clock::now();
    return {};
  }
}

// Takes the warm camera's frames while nobody else needs the camera lock,
// so that the newest is ready for the next request, and closes the camera
// when its time is up or it fails.
void CameraService::run_keeper() {
  std::unique_lock hold(lock_.mutex_);
  while (!stopping_) {
    if (!warm_ || lock_.waiting_.load() > 0) {
      lock_.released_.wait(hold, [&] { return stopping_ || (warm_ && lock_.waiting_.load() == 0); });
      continue;
    }
    bool done;
    try {
      done = WarmCamera::Steady::now() >= warm_->until || platform_->wanted_elsewhere(warm_->handle.camera()) ||
             !take_warm_frame();
    } catch (...) {
      done = true;  // platform code that fails this way fails the warm camera, not the process
    }
    if (done) close_warm_camera();
  }
  close_warm_camera();
}

void CameraService::shut_down(std::chrono::milliseconds patience) {
  std::unique_lock hold(lock_, std::defer_lock);
  const bool locked = hold.try_lock_for(patience);
  // Without the lock, its holder is not the keeper between looking and
  // waiting: it sees the flag when it next looks.
  stopping_ = true;
  if (!locked) return;
  close_warm_camera();
  hold.unlock();
  if (keeper_.joinable()) keeper_.join();
}

Result<std::string> CameraService::grab_jpeg(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                             GrabFacts* facts, std::chrono::milliseconds keep_warm) {
  std::lock_guard lock(camera_lock());
  const auto now = WarmCamera::Steady::now();
  if (warm_ && warm_->ref == camera_ref(camera_id) &&
      select_best_mode(warm_->modes, width, height, FRAME_FORMATS) == warm_->mode) {
    WarmCamera& warm = *warm_;
    const bool fresh = warm.latest && warm.stale == 0 && now - warm.latest_at <= 2 * warm.interval() + FRESH_SLACK;
    if (fresh || take_warm_frame()) {
      warm.until = std::max(warm.until, now + keep_warm);
      Result<std::string> jpeg = frame_jpeg(camera_id, *warm.latest);
      if (jpeg && facts) {
        facts->captured_at = warm.latest_taken;
        facts->age = std::chrono::duration_cast<std::chrono::milliseconds>(WarmCamera::Steady::now() - warm.latest_at);
        facts->mode = Mode{warm.latest->width, warm.latest->height, warm.latest->format, warm.mode.fps};
        if (const Knob* focus = find_knob("Focus"))
          if (auto control = read_control(warm.handle, *focus)) facts->focus = control->info.value;
      }
      return jpeg;
    }
    // The stream failed: the camera is opened anew below, which says why if
    // it fails again.
  }
  // Another camera or mode: the warm one gives way.
  close_warm_camera();

  auto camera = open_camera(camera_id, width, height, FRAME_FORMATS);
  if (!camera) return fail(camera.error());
  CameraPlatform& platform = camera->platform();
  if (auto started = platform.start(camera->camera()); !started)
    return fail(format_message("start stream on camera {}: {}", camera_id, started.error()));

  // Each grab replaces the one before; a failed grab leaves no frame. A grab
  // that waited its whole limit in vain ends the request: the next five would
  // only wait as long again.
  Result<Frame> frame = fail("");
  for (int i = 0; i < GRABS_PER_FRAME; ++i) {
    frame = guard_camera_call([&] { return platform.grab(camera->camera()); });
    if (!frame && camera->camera().stalled()) break;
  }
  // The system's words for the last failure say why: a camera in use, access
  // denied, a stalled stream.
  if (!frame) return fail(format_message("camera {} produced no frames: {}", camera_id, frame.error()));
  auto captured_at = std::chrono::system_clock::now();
  const bool stay_warm = keep_warm > std::chrono::milliseconds::zero() && !stopping_;
  if (!stay_warm) (void)platform.stop(camera->camera());

  Result<std::string> jpeg = frame_jpeg(camera_id, *frame);
  auto modes = guard_camera_call([&] { return platform.list_modes(camera->camera()); });
  std::optional<Mode> chosen;
  if (modes) chosen = select_best_mode(*modes, width, height, FRAME_FORMATS);
  if (jpeg && facts) {
    facts->captured_at = captured_at;
    // The rate is the mode's: the one chosen for this size, as open_camera chose it.
    facts->mode = Mode{frame->width, frame->height, frame->format, chosen ? chosen->fps : 0};
    if (const Knob* focus = find_knob("Focus"))
      if (auto control = read_control(*camera, *focus)) facts->focus = control->info.value;
  }
  if (stay_warm && jpeg && chosen) {
    warm_ = std::make_unique<WarmCamera>(camera_ref(camera_id), std::move(*modes), *chosen, std::move(*camera));
    warm_->latest = std::move(*frame);
    warm_->latest_at = warm_->last_grab = WarmCamera::Steady::now();
    warm_->latest_taken = captured_at;
    warm_->until = WarmCamera::Steady::now() + keep_warm;
    if (!keeper_.joinable()) keeper_ = std::thread([this] { run_keeper(); });
    return jpeg;
  }
  camera->close();
  return jpeg;
}

}  // namespace glimmet::camera
