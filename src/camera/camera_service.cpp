#include "camera/camera_service.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include "camera/message.h"

#include "base/text.h"
#include "camera/controls.h"
#include "camera/system_platform.h"
#include "camera/yuyv_jpeg.h"
#include "jpeg/jpeg_span.h"

namespace glimmet::camera {
namespace {

constexpr std::uint32_t LIST_WIDTH = 640, LIST_HEIGHT = 480;
constexpr double FRAME_RATE = 30;
constexpr int GRABS_PER_FRAME = 6;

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

CameraRef camera_ref(const std::string& camera_id) {
  if (auto position = parse_unsigned(camera_id, UINT32_MAX)) return CameraRef{static_cast<std::uint32_t>(*position)};
  return CameraRef{camera_id};
}

Result<CameraHandle> CameraService::open_camera(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                 PixelFormat format) {
  auto failed = [&](const std::string& why) { return fail(format_message("open camera {}: {}", camera_id, why)); };
  const std::shared_ptr<CameraPlatform>& platform = platform_;
  auto opened = platform->open(camera_ref(camera_id));
  if (!opened) return failed(opened.error());
  CameraHandle handle(platform, std::move(*opened));
  auto modes = platform->list_modes(handle.camera());
  if (!modes) return failed(modes.error());
  auto mode = select_mode(*modes, width, height, format);
  if (!mode) return failed(format_message("the camera offers no {} mode", format_name(format)));
  if (auto set = platform->set_mode(handle.camera(), *mode); !set) return failed(set.error());
  return handle;
}

std::vector<CameraEntry> CameraService::list_cameras() {
  const std::shared_ptr<CameraPlatform>& platform = platform_;
  auto cameras = guard_camera_call([&] { return platform->enumerate(); });
  if (!cameras) return {};
  std::vector<CameraEntry> entries;
  for (const auto& info : *cameras) {
    std::string id = std::to_string(info.position);
    std::lock_guard lock(camera_lock());
    auto camera = open_camera(id, LIST_WIDTH, LIST_HEIGHT, PixelFormat::Mjpeg);
    if (!camera) continue;  // no MJPEG mode, or busy elsewhere: not listed
    bool focusable = false;
    for (const auto& knob : KNOBS) {
      auto control = read_control(*camera, knob);
      if (control && control->info.name == "Focus") focusable = true;
    }
    camera->close();
    entries.push_back(CameraEntry{id, info.name, info.description, focusable});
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

Result<std::string> CameraService::grab_jpeg(const std::string& camera_id, std::uint32_t width, std::uint32_t height,
                                             GrabFacts* facts) {
  std::lock_guard lock(camera_lock());
  auto camera = open_camera(camera_id, width, height, PixelFormat::Mjpeg);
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
  if (!frame) return fail(format_message("camera {} produced no frames", camera_id));
  auto captured_at = std::chrono::system_clock::now();
  (void)platform.stop(camera->camera());

  Result<std::string> jpeg = fail("");
  switch (frame->format) {
    case PixelFormat::Mjpeg: {
      // The image the buffer begins with, without the padding drivers leave
      // behind it, and with the standard Huffman tables when it has none.
      if (auto image = jpeg::jpeg_at_start(frame->bytes))
        jpeg = std::move(*image);
      else
        jpeg = fail(format_message("camera {} produced {} bytes that are not a JPEG", camera_id, frame->bytes.size()));
      break;
    }
    case PixelFormat::Yuyv: {
      jpeg = yuyv_to_jpeg(frame->bytes, frame->width, frame->height);
      break;
    }
    default:
      jpeg = fail(format_message("camera {} offered neither MJPEG nor YUYV (it gave {}). Almost every webcam supports "
                              "one of those; please report this camera so the format can be added.",
                              camera_id, format_name(frame->format)));
  }
  if (jpeg && facts) {
    facts->captured_at = captured_at;
    facts->mode = Mode{frame->width, frame->height, frame->format, 0};
    // The rate is the mode's: the one chosen for this size, as open_camera chose it.
    if (auto modes = guard_camera_call([&] { return platform.list_modes(camera->camera()); }))
      if (auto chosen = select_mode(*modes, width, height, PixelFormat::Mjpeg)) facts->mode.fps = chosen->fps;
    if (const Knob* focus = find_knob("Focus"))
      if (auto control = read_control(*camera, *focus)) facts->focus = control->info.value;
  }
  camera->close();
  return jpeg;
}

}  // namespace glimmet::camera
