#include "camera/v4l2/v4l2_platform.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include "camera/message.h"
#include <optional>

#include "base/text.h"

namespace glimmet::camera {
namespace {

// "VIDIOC_S_FMT: Device or resource busy": which step failed and why.
std::string errno_text(std::string_view what, int error) {
  return format_message("{}: {}", what, std::strerror(error));
}

std::optional<PixelFormat> format_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return PixelFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV: return PixelFormat::Yuyv;
    case V4L2_PIX_FMT_NV12: return PixelFormat::Nv12;
    case V4L2_PIX_FMT_GREY: return PixelFormat::Gray;
    case V4L2_PIX_FMT_RGB24: return PixelFormat::RawRgb;
    case V4L2_PIX_FMT_BGR24: return PixelFormat::RawBgr;
    default: return std::nullopt;
  }
}

std::string fixed_text(const __u8* bytes, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, size));
}

// The number at the end of "/dev/video12"; nodes without one sort last.
std::uint64_t node_number(const std::string& path) {
  std::size_t digits = path.size();
  while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9') --digits;
  auto number = parse_unsigned(std::string_view(path).substr(digits), UINT64_MAX - 1);
  return number ? *number : UINT64_MAX;
}

struct Buffer {
  void* address = nullptr;
  std::size_t length = 0;
};

// An open node. The mode chosen last and the mapped buffers of a running stream.
struct V4l2Camera final : PlatformCamera {
  std::shared_ptr<DeviceIo> io;
  std::string path;
  int fd = -1;
  // Watching the node's opens (asked once): the count of this process's own
  // at the start.
  bool watch_asked = false;
  bool watching = false;
  std::uint64_t own_opens_at_watch = 0;
  Mode mode;
  std::uint32_t fourcc = 0;
  std::vector<Buffer> buffers;
  bool streaming = false;
  bool stalled_ = false;

  bool stalled() const override { return stalled_; }
  int xioctl(unsigned long request, void* arg) { return io->ioctl(fd, request, arg); }

  void unmap_all() {
    for (auto& b : buffers)
      if (b.address) io->munmap(b.address, b.length);
    buffers.clear();
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    release.count = 0;
    xioctl(VIDIOC_REQBUFS, &release);
  }

  ~V4l2Camera() override {
    if (watching) io->unwatch_opens(path);
    if (fd < 0) return;
    if (streaming) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(VIDIOC_STREAMOFF, &type);
      streaming = false;
    }
    if (!buffers.empty()) unmap_all();
    io->close(fd);
    fd = -1;
  }
};

V4l2Camera& as_v4l2(PlatformCamera& camera) { return static_cast<V4l2Camera&>(camera); }

constexpr std::uint32_t CONTROL_IDS[] = {
    V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO,   V4L2_CID_ZOOM_ABSOLUTE, V4L2_CID_PAN_ABSOLUTE,
    V4L2_CID_TILT_ABSOLUTE,  V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_BRIGHTNESS, V4L2_CID_CONTRAST,
    V4L2_CID_SATURATION,     V4L2_CID_SHARPNESS,    V4L2_CID_GAIN,          V4L2_CID_WHITE_BALANCE_TEMPERATURE,
};

std::uint32_t address_id(const ControlAddress& control) {
  return control.raw ? control.raw_id : v4l2_control_id(control.property);
}

// The units V4L2 defines for the absolute controls; the others have none.
std::string_view unit_of(const ControlAddress& control) {
  if (control.raw) return {};
  switch (control.property) {
    case Property::Exposure: return "100 µs";
    case Property::Pan:
    case Property::Tilt: return "arcsec";
    case Property::WhiteBalance: return "K";
    default: return {};
  }
}

}  // namespace

std::uint32_t v4l2_control_id(Property property) { return CONTROL_IDS[static_cast<int>(property)]; }

V4l2Platform::V4l2Platform(std::shared_ptr<DeviceIo> io, std::chrono::milliseconds grab_timeout)
    : io_(std::move(io)), grab_timeout_(grab_timeout) {}

std::vector<V4l2Platform::Node> V4l2Platform::capture_nodes() {
  std::vector<std::string> paths = io_->video_nodes();
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return node_number(a) < node_number(b); });
  std::vector<Node> nodes;
  for (const auto& path : paths) {
    int fd = open_node(path, O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability cap{};
    int got = io_->ioctl(fd, VIDIOC_QUERYCAP, &cap);
    io_->close(fd);
    if (got < 0) continue;
    // The capabilities of this node, not of the whole device: a UVC camera's
    // metadata node belongs to a device that captures video, but cannot itself.
    std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    nodes.push_back(Node{path, fixed_text(cap.card, sizeof cap.card), fixed_text(cap.driver, sizeof cap.driver),
                         fixed_text(cap.bus_info, sizeof cap.bus_info)});
  }
  return nodes;
}

Result<std::vector<CameraInfo>> V4l2Platform::enumerate() {
  std::vector<CameraInfo> cameras;
  std::uint32_t position = 0;
  for (auto& node : capture_nodes())
    cameras.push_back(CameraInfo{position++, node.card, format_message("{} {}", node.driver, node.bus)});
  return cameras;
}

Result<std::unique_ptr<PlatformCamera>> V4l2Platform::open(const CameraRef& ref) {
  std::vector<Node> nodes = capture_nodes();
  std::string path;
  if (auto* position = std::get_if<std::uint32_t>(&ref.value)) {
    if (*position >= nodes.size()) return fail(format_message("no camera at position {}", *position));
    path = nodes[*position].path;
  } else {
    // An identifier: the node's path, or one of its stable names (by
    // themselves or with their /dev/v4l/by-id/ directory).
    const std::string& id = std::get<std::string>(ref.value);
    for (auto& node : nodes)
      if (node.path == id) path = node.path;
    if (path.empty())
      for (auto& [name, target] : io_->stable_names())
        if (id == name || id == "/dev/v4l/by-id/" + name)
          for (auto& node : nodes)
            if (node.path == target && path.empty()) path = node.path;
    if (path.empty()) return fail(format_message("no camera matches '{}'", id));
  }
  auto camera = std::make_unique<V4l2Camera>();
  camera->io = io_;
  camera->path = path;
  camera->fd = open_node(path, O_RDWR | O_NONBLOCK);
  if (camera->fd < 0) return fail(errno_text(path, errno));
  return std::unique_ptr<PlatformCamera>(std::move(camera));
}

Result<std::vector<Mode>> V4l2Platform::list_modes(PlatformCamera& platform_camera) {
  auto& camera = as_v4l2(platform_camera);
  std::vector<Mode> modes;
  for (std::uint32_t f = 0;; ++f) {
    v4l2_fmtdesc desc{};
    desc.index = f;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (camera.xioctl(VIDIOC_ENUM_FMT, &desc) < 0) break;
    auto format = format_of(desc.pixelformat);
    if (!format) continue;
    for (std::uint32_t s = 0;; ++s) {
      v4l2_frmsizeenum size{};
      size.index = s;
      size.pixel_format = desc.pixelformat;
      if (camera.xioctl(VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
      std::uint32_t width, height;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        width = size.discrete.width;
        height = size.discrete.height;
      } else {
        // A continuous or stepwise range: its largest size stands for it.
        width = size.stepwise.max_width;
        height = size.stepwise.max_height;
      }
      bool any_rate = false;
      for (std::uint32_t i = 0;; ++i) {
        v4l2_frmivalenum interval{};
        interval.index = i;
        interval.pixel_format = desc.pixelformat;
        interval.width = width;
        interval.height = height;
        if (camera.xioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
        const v4l2_fract& t = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        if (t.numerator == 0) continue;
        modes.push_back(Mode{width, height, *format, double(t.denominator) / t.numerator});
        any_rate = true;
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      if (!any_rate) modes.push_back(Mode{width, height, *format, 30});
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
  }
  return modes;
}

Status V4l2Platform::set_mode(PlatformCamera& platform_camera, const Mode& mode) {
  auto& camera = as_v4l2(platform_camera);
  std::uint32_t fourcc = 0;
  switch (mode.format) {
    case PixelFormat::Mjpeg: fourcc = V4L2_PIX_FMT_MJPEG; break;
    case PixelFormat::Yuyv: fourcc = V4L2_PIX_FMT_YUYV; break;
    case PixelFormat::Nv12: fourcc = V4L2_PIX_FMT_NV12; break;
    case PixelFormat::Gray: fourcc = V4L2_PIX_FMT_GREY; break;
    case PixelFormat::RawRgb: fourcc = V4L2_PIX_FMT_RGB24; break;
    case PixelFormat::RawBgr: fourcc = V4L2_PIX_FMT_BGR24; break;
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = mode.width;
  format.fmt.pix.height = mode.height;
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (camera.xioctl(VIDIOC_S_FMT, &format) < 0) return fail(errno_text("VIDIOC_S_FMT", errno));
  auto delivered = format_of(format.fmt.pix.pixelformat);
  if (!delivered) return fail("VIDIOC_S_FMT: the camera chose a pixel format this build cannot read");
  camera.fourcc = format.fmt.pix.pixelformat;
  camera.mode = Mode{format.fmt.pix.width, format.fmt.pix.height, *delivered, mode.fps};

  // The frame rate is a wish: a camera that cannot take it keeps its own.
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (mode.fps > 0) {
    parm.parm.capture.timeperframe.numerator = 1000;
    parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(mode.fps * 1000 + 0.5);
    camera.xioctl(VIDIOC_S_PARM, &parm);
  }
  return {};
}

Status V4l2Platform::start(PlatformCamera& platform_camera) {
  auto& camera = as_v4l2(platform_camera);
  if (camera.streaming) return {};
  v4l2_requestbuffers request{};
  request.count = 4;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (camera.xioctl(VIDIOC_REQBUFS, &request) < 0) return fail(errno_text("VIDIOC_REQBUFS", errno));
  if (request.count == 0) return fail("VIDIOC_REQBUFS: the camera gave no buffers");
  for (std::uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (camera.xioctl(VIDIOC_QUERYBUF, &buffer) < 0) {
      int error = errno;
      camera.unmap_all();
      return fail(errno_text("VIDIOC_QUERYBUF", error));
    }
    void* address = io_->mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, camera.fd, buffer.m.offset);
    if (address == MAP_FAILED) {
      int error = errno;
      camera.unmap_all();
      return fail(errno_text("mmap", error));
    }
    camera.buffers.push_back(Buffer{address, buffer.length});
  }
  for (std::uint32_t i = 0; i < camera.buffers.size(); ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (camera.xioctl(VIDIOC_QBUF, &buffer) < 0) {
      int error = errno;
      camera.unmap_all();
      return fail(errno_text("VIDIOC_QBUF", error));
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (camera.xioctl(VIDIOC_STREAMON, &type) < 0) {
    int error = errno;
    camera.unmap_all();
    return fail(errno_text("VIDIOC_STREAMON", error));
  }
  camera.streaming = true;
  return {};
}

Result<Frame> V4l2Platform::grab(PlatformCamera& platform_camera) {
  auto& camera = as_v4l2(platform_camera);
  if (!camera.streaming) return fail("the stream is not running");
  pollfd waiting{camera.fd, POLLIN, 0};
  int ready;
  do {
    ready = io_->poll(&waiting, 1, static_cast<int>(grab_timeout_.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fail(errno_text("poll", errno));
  if (ready == 0) {
    camera.stalled_ = true;
    return fail(format_message("no frame arrived within {} ms", grab_timeout_.count()));
  }
  if (waiting.revents & (POLLERR | POLLHUP)) return fail("the camera stopped delivering frames");

  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (camera.xioctl(VIDIOC_DQBUF, &buffer) < 0) return fail(errno_text("VIDIOC_DQBUF", errno));
  Frame frame;
  frame.width = camera.mode.width;
  frame.height = camera.mode.height;
  frame.format = camera.mode.format;
  bool bad = buffer.index >= camera.buffers.size() || (buffer.flags & V4L2_BUF_FLAG_ERROR);
  if (!bad) {
    const Buffer& mapped = camera.buffers[buffer.index];
    std::size_t used = std::min<std::size_t>(buffer.bytesused, mapped.length);
    frame.bytes.assign(static_cast<const char*>(mapped.address), used);
  }
  // The buffer goes back to the driver whatever became of its contents.
  if (buffer.index < camera.buffers.size() && camera.xioctl(VIDIOC_QBUF, &buffer) < 0)
    return fail(errno_text("VIDIOC_QBUF", errno));
  if (bad) return fail("the camera marked the frame as damaged");
  return frame;
}

Result<ControlDescription> V4l2Platform::read_control(PlatformCamera& platform_camera, const ControlAddress& control) {
  auto& camera = as_v4l2(platform_camera);
  v4l2_queryctrl query{};
  query.id = address_id(control);
  if (camera.xioctl(VIDIOC_QUERYCTRL, &query) < 0) return fail(errno_text("VIDIOC_QUERYCTRL", errno));
  if (query.flags & V4L2_CTRL_FLAG_DISABLED) return fail("VIDIOC_QUERYCTRL: the control is disabled");
  v4l2_control current{};
  current.id = query.id;
  if (camera.xioctl(VIDIOC_G_CTRL, &current) < 0) return fail(errno_text("VIDIOC_G_CTRL", errno));
  switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER:
      return ControlDescription(
          IntRange{query.minimum, query.maximum, query.step, query.default_value, current.value, unit_of(control)});
    case V4L2_CTRL_TYPE_BOOLEAN:
      return ControlDescription(OnOff{query.default_value != 0, current.value != 0});
    default:
      return ControlDescription(OtherControl{});
  }
}

Status V4l2Platform::set_control(PlatformCamera& platform_camera, const ControlAddress& control, std::int64_t value) {
  auto& camera = as_v4l2(platform_camera);
  if (value < INT32_MIN || value > INT32_MAX) return fail(errno_text("VIDIOC_S_CTRL", ERANGE));
  v4l2_control change{};
  change.id = address_id(control);
  change.value = static_cast<std::int32_t>(value);
  if (camera.xioctl(VIDIOC_S_CTRL, &change) < 0) return fail(errno_text("VIDIOC_S_CTRL", errno));
  return {};
}

Status V4l2Platform::stop(PlatformCamera& platform_camera) {
  auto& camera = as_v4l2(platform_camera);
  if (!camera.streaming) return {};
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  int stopped = camera.xioctl(VIDIOC_STREAMOFF, &type);
  int error = errno;
  camera.streaming = false;
  camera.unmap_all();
  if (stopped < 0) return fail(errno_text("VIDIOC_STREAMOFF", error));
  return {};
}

int V4l2Platform::open_node(const std::string& path, int flags) {
  // Counted opens that follow one another unread may count as one: the
  // count of a watched node is brought up to date on both sides of this
  // process's own open, so another program's is never folded into it.
  (void)io_->opens_seen(path);
  {
    std::lock_guard lock(own_opens_mutex_);
    ++own_opens_[path];
  }
  int fd = io_->open(path, flags);
  (void)io_->opens_seen(path);
  return fd;
}

std::uint64_t V4l2Platform::own_opens(const std::string& path) {
  std::lock_guard lock(own_opens_mutex_);
  return own_opens_[path];
}

bool V4l2Platform::wanted_elsewhere(PlatformCamera& platform_camera) {
  auto& camera = as_v4l2(platform_camera);
  if (camera.fd < 0) return false;
  if (!camera.watch_asked) {
    // From the first question on: nothing tells of the opens before it.
    camera.watch_asked = true;
    camera.own_opens_at_watch = own_opens(camera.path);
    camera.watching = io_->watch_opens(camera.path);
    return false;
  }
  return camera.watching && io_->opens_seen(camera.path) > own_opens(camera.path) - camera.own_opens_at_watch;
}

void V4l2Platform::close(PlatformCamera& platform_camera) {
  auto& camera = as_v4l2(platform_camera);
  if (camera.watching) {
    io_->unwatch_opens(camera.path);
    camera.watching = false;
  }
  if (camera.fd < 0) return;
  (void)stop(camera);
  io_->close(camera.fd);
  camera.fd = -1;
}

}  // namespace glimmet::camera
