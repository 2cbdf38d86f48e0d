#include "camera/emulated/emulated_camera.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include "camera/message.h"
#include <map>
#include <stdexcept>
#include <thread>

#include "camera/emulated/scene.h"
#include "camera/yuyv_jpeg.h"

namespace glimmet::camera {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t MAX_BUFFERS = 4;
constexpr long BUFFER_SPACING = 64L << 20;  // mmap offsets of successive buffers

void copy_text(__u8* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

int failed(int error) {
  errno = error;
  return -1;
}

}  // namespace

std::vector<EmulatedControl> EmulatedCameraConfig::default_controls() {
  return {
      {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 0, 250, 5, 0, 0},
      {V4L2_CID_FOCUS_AUTO, V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 1},
      {V4L2_CID_ZOOM_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 100, 500, 1, 100, 100},
      {V4L2_CID_PAN_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -36000, 36000, 3600, 0, 0},
      {V4L2_CID_TILT_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, -36000, 36000, 3600, 0, 0},
      {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, 3, 2047, 1, 250, 250},
      {V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0, 0},
      {V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, 0, 64, 1, 32, 32},
      {V4L2_CID_SATURATION, V4L2_CTRL_TYPE_INTEGER, 0, 128, 1, 64, 64},
      {V4L2_CID_SHARPNESS, V4L2_CTRL_TYPE_INTEGER, 0, 6, 1, 3, 3},
      {V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, 0, 100, 1, 0, 0},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER, 2800, 6500, 10, 4600, 4600},
      // Present on real UVC cameras, but not one of the controls this system reads.
      {V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1, 1},
  };
}

EmulatedCameraConfig without_control(EmulatedCameraConfig config, std::uint32_t id) {
  std::erase_if(config.controls, [&](const EmulatedControl& c) { return c.id == id; });
  return config;
}

EmulatedCameraConfig with_control(EmulatedCameraConfig config, EmulatedControl control) {
  config = without_control(std::move(config), control.id);
  config.controls.push_back(control);
  return config;
}

struct EmulatedCameras::Camera {
  EmulatedCameraConfig config;
  std::size_t index = 0;
  int opens = 0, streams = 0;

  // The chosen mode.
  std::uint32_t fourcc = 0, width = 0, height = 0, rate = 30;
  int owner = -1;  // the descriptor that set the format and holds the buffers

  std::vector<std::vector<char>> buffers;
  std::vector<std::uint32_t> bytes_used;
  std::vector<bool> queued;
  bool streaming = false;
  int grabs = 0;  // frames dequeued since the stream started
  Clock::time_point next_frame;
  std::uint32_t sequence = 0;

  // The sharp chart per size, and the last blurred luma.
  std::map<std::pair<std::uint32_t, std::uint32_t>, ScenePlanes> charts;
  std::uint32_t blurred_radius = UINT32_MAX, blurred_width = 0, blurred_height = 0;
  std::vector<std::uint8_t> blurred;

  EmulatedControl* control(std::uint32_t id) {
    for (auto& c : config.controls)
      if (c.id == id) return &c;
    return nullptr;
  }

  std::chrono::nanoseconds frame_interval() const {
    return std::chrono::nanoseconds(1'000'000'000LL / std::max<std::uint32_t>(1, rate));
  }

  const EmulatedSize* nearest_size(std::uint32_t w, std::uint32_t h) const {
    const EmulatedSize* best = nullptr;
    std::int64_t best_distance = 0;
    for (const auto& s : config.sizes) {
      std::int64_t dw = std::int64_t(s.width) - w, dh = std::int64_t(s.height) - h;
      std::int64_t d = dw * dw + dh * dh;
      if (!best || d < best_distance) best = &s, best_distance = d;
    }
    return best;
  }

  std::vector<std::uint32_t> formats() const {
    std::vector<std::uint32_t> list;
    if (config.mjpeg) list.push_back(V4L2_PIX_FMT_MJPEG);
    if (config.yuyv) list.push_back(V4L2_PIX_FMT_YUYV);
    return list;
  }

  // How far out of focus the lens is, as a blur radius: the whole focus range
  // spans about 40 steps of blur.
  std::uint32_t blur_radius() {
    EmulatedControl* focus = control(V4L2_CID_FOCUS_ABSOLUTE);
    if (!focus) return 0;  // a fixed-focus lens, set sharp at the factory
    std::int64_t span = std::max<std::int64_t>(1, (std::int64_t(focus->max) - focus->min) / 40);
    std::int64_t error = std::abs(std::int64_t(focus->value) - config.in_focus);
    return std::uint32_t((error + span - 1) / span);
  }

  std::string render_yuyv() {
    auto key = std::make_pair(width, height);
    auto chart = charts.find(key);
    if (chart == charts.end()) chart = charts.emplace(key, render_chart(width, height, config.flat_scene)).first;
    std::uint32_t radius = blur_radius();
    if (radius != blurred_radius || width != blurred_width || height != blurred_height) {
      // Two box passes: a tent-shaped blur, whose sharpness falls steadily
      // with the radius (one pass lets fine stripes come back in reverse).
      blurred = box_blur(box_blur(chart->second.luma, width, height, radius), width, height, radius);
      blurred_radius = radius, blurred_width = width, blurred_height = height;
    }
    return to_yuyv(blurred, chart->second);
  }

  // Bytes per row and per frame of the current format (MJPEG: room for the
  // worst case, as uvcvideo reserves).
  std::uint32_t bytes_per_line() const {
    switch (fourcc) {
      case V4L2_PIX_FMT_YUYV: return width * 2;
      case V4L2_PIX_FMT_RGB24:
      case V4L2_PIX_FMT_BGR24: return width * 3;
      case V4L2_PIX_FMT_NV12:
      case V4L2_PIX_FMT_GREY: return width;
      default: return 0;
    }
  }
  std::size_t frame_size() const {
    std::size_t pixels = std::size_t(width) * height;
    switch (fourcc) {
      case V4L2_PIX_FMT_RGB24:
      case V4L2_PIX_FMT_BGR24: return pixels * 3;
      case V4L2_PIX_FMT_NV12: return pixels * 3 / 2;
      case V4L2_PIX_FMT_GREY: return pixels;
      default: return pixels * 2;
    }
  }

  // The chart in one of the uncompressed formats other than YUYV, derived from
  // its YUYV rendering.
  std::string convert_yuyv(const std::string& yuyv) const {
    std::size_t pixels = std::size_t(width) * height;
    std::string luma(pixels, '\0');
    for (std::size_t i = 0; i < pixels; ++i) luma[i] = yuyv[2 * i];
    switch (fourcc) {
      case V4L2_PIX_FMT_GREY: return luma;
      case V4L2_PIX_FMT_NV12: {
        // The luma plane, then one row of interleaved U, V per two rows.
        std::string out = luma;
        for (std::size_t y = 0; y < height; y += 2)
          for (std::size_t x = 0; x + 1 < width; x += 2) {
            const char* pair = yuyv.data() + (y * width + x) * 2;
            out += pair[1];
            out += pair[3];
          }
        return out;
      }
      case V4L2_PIX_FMT_RGB24:
      case V4L2_PIX_FMT_BGR24: {
        std::string rgb = yuyv_to_rgb(yuyv, width, height).value_or(std::string());
        if (fourcc == V4L2_PIX_FMT_BGR24)
          for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
        return rgb;
      }
      default: return std::string();
    }
  }

  // The bytes a frame delivers in the current format, faults included.
  std::string render_frame(std::size_t capacity) {
    std::string yuyv = render_yuyv();
    if (fourcc == V4L2_PIX_FMT_YUYV) return yuyv;
    if (fourcc != V4L2_PIX_FMT_MJPEG) return convert_yuyv(yuyv);
    if (config.mjpeg_all_zero) return std::string(capacity, '\0');
    auto jpeg = yuyv_to_jpeg(yuyv, width, height);
    std::string frame = jpeg ? *jpeg : std::string();
    frame.append(config.mjpeg_zero_tail, '\0');
    for (std::size_t i = 0; i < config.mjpeg_garbage_tail; ++i) frame += char(0x11 + i % 0x60);
    return frame;
  }

  void stop_stream() {
    streaming = false;
    std::fill(queued.begin(), queued.end(), false);
  }

  void release_buffers() {
    stop_stream();
    buffers.clear();
    bytes_used.clear();
    queued.clear();
  }
};

EmulatedCameras::EmulatedCameras(std::vector<EmulatedCameraConfig> cameras) {
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    auto camera = std::make_unique<Camera>();
    camera->config = std::move(cameras[i]);
    camera->index = i;
    cameras_.push_back(std::move(camera));
  }
}

EmulatedCameras::~EmulatedCameras() = default;

EmulatedCameras::Open* EmulatedCameras::find(int fd) {
  for (auto& [open_fd, open] : fds_)
    if (open_fd == fd) return &open;
  return nullptr;
}

std::int32_t EmulatedCameras::control_value(std::size_t camera, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto* c = cameras_.at(camera)->control(id);
  return c ? c->value : 0;
}

int EmulatedCameras::opens(std::size_t camera) {
  std::lock_guard lock(mutex_);
  return cameras_.at(camera)->opens;
}

int EmulatedCameras::streams_started(std::size_t camera) {
  std::lock_guard lock(mutex_);
  return cameras_.at(camera)->streams;
}

int EmulatedCameras::open_descriptors() {
  std::lock_guard lock(mutex_);
  return int(fds_.size());
}

std::vector<std::string> EmulatedCameras::video_nodes() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> nodes;
  // Listed as a directory would list them: not in numeric order.
  for (std::size_t i = cameras_.size(); i-- > 0;) {
    nodes.push_back(format_message("/dev/video{}", 2 * i + 1));
    nodes.push_back(format_message("/dev/video{}", 2 * i));
  }
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::vector<std::pair<std::string, std::string>> EmulatedCameras::stable_names() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> names;
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    std::string base = cameras_[i]->config.card;
    std::replace(base.begin(), base.end(), ' ', '_');
    base = format_message("usb-{}_{}", base, cameras_[i]->config.serial);
    names.emplace_back(base + "-video-index0", format_message("/dev/video{}", 2 * i));
    names.emplace_back(base + "-video-index1", format_message("/dev/video{}", 2 * i + 1));
  }
  return names;
}

int EmulatedCameras::open(const std::string& path, int) {
  std::lock_guard lock(mutex_);
  std::uint32_t node = 0;
  if (std::sscanf(path.c_str(), "/dev/video%u", &node) != 1 || path != format_message("/dev/video{}", node) ||
      node / 2 >= cameras_.size())
    return failed(ENOENT);
  Camera& camera = *cameras_[node / 2];
  ++camera.opens;
  int fd = next_fd_++;
  fds_.emplace_back(fd, Open{node / 2, node % 2 == 1});
  return fd;
}

int EmulatedCameras::close(int fd) {
  std::lock_guard lock(mutex_);
  Open* open = find(fd);
  if (!open) return failed(EBADF);
  Camera& camera = *cameras_[open->camera];
  if (camera.owner == fd) {
    camera.release_buffers();
    camera.owner = -1;
  }
  std::erase_if(fds_, [&](const auto& entry) { return entry.first == fd; });
  return 0;
}

int EmulatedCameras::ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  Open* open = find(fd);
  if (!open) return failed(EBADF);
  Camera& camera = *cameras_[open->camera];
  const EmulatedCameraConfig& config = camera.config;

  if (request == VIDIOC_QUERYCAP) {
    auto* cap = static_cast<v4l2_capability*>(arg);
    std::memset(cap, 0, sizeof *cap);
    copy_text(cap->driver, sizeof cap->driver, "uvcvideo");
    copy_text(cap->card, sizeof cap->card, config.card);
    copy_text(cap->bus_info, sizeof cap->bus_info, format_message("usb-emulated-{}", camera.index + 1));
    cap->version = 0x060100;
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    cap->device_caps = open->metadata ? (V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING)
                                      : (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    return 0;
  }
  if (open->metadata) return failed(ENOTTY);  // the metadata node does none of the rest here

  switch (request) {
    case VIDIOC_ENUM_FMT: {
      auto* desc = static_cast<v4l2_fmtdesc*>(arg);
      auto formats = camera.formats();
      if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= formats.size()) return failed(EINVAL);
      desc->pixelformat = formats[desc->index];
      desc->flags = desc->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      copy_text(desc->description, sizeof desc->description,
                desc->pixelformat == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(arg);
      auto formats = camera.formats();
      if (std::find(formats.begin(), formats.end(), size->pixel_format) == formats.end() ||
          size->index >= config.sizes.size())
        return failed(EINVAL);
      size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      size->discrete.width = config.sizes[size->index].width;
      size->discrete.height = config.sizes[size->index].height;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* interval = static_cast<v4l2_frmivalenum*>(arg);
      for (const auto& s : config.sizes) {
        if (s.width != interval->width || s.height != interval->height) continue;
        if (interval->index >= s.rates.size()) return failed(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = v4l2_fract{1, s.rates[interval->index]};
        return 0;
      }
      return failed(EINVAL);
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* format = static_cast<v4l2_format*>(arg);
      if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return failed(EINVAL);
      if (request == VIDIOC_S_FMT) {
        // Another program streaming from the camera, or another descriptor
        // holding its buffers.
        if (config.busy || (camera.owner != -1 && camera.owner != fd && !camera.buffers.empty()))
          return failed(EBUSY);
        if (camera.streaming) return failed(EBUSY);
        auto formats = camera.formats();
        if (formats.empty()) return failed(EINVAL);
        // Like a driver, an unknown format or size is replaced by one it has.
        std::uint32_t fourcc = format->fmt.pix.pixelformat;
        if (std::find(formats.begin(), formats.end(), fourcc) == formats.end()) fourcc = formats.front();
        if (config.delivered_format != 0) fourcc = config.delivered_format;
        const EmulatedSize* size = camera.nearest_size(format->fmt.pix.width, format->fmt.pix.height);
        if (!size) return failed(EINVAL);
        camera.fourcc = fourcc;
        camera.width = size->width;
        camera.height = size->height;
        camera.rate = size->rates.empty() ? 30 : size->rates.front();
        camera.owner = fd;
      }
      format->fmt.pix.pixelformat = camera.fourcc;
      format->fmt.pix.width = camera.width;
      format->fmt.pix.height = camera.height;
      format->fmt.pix.field = V4L2_FIELD_NONE;
      format->fmt.pix.bytesperline = camera.bytes_per_line();
      format->fmt.pix.sizeimage = std::uint32_t(camera.frame_size());
      return 0;
    }
    case VIDIOC_S_PARM:
    case VIDIOC_G_PARM: {
      auto* parm = static_cast<v4l2_streamparm*>(arg);
      if (request == VIDIOC_S_PARM && parm->parm.capture.timeperframe.numerator != 0) {
        double wanted = double(parm->parm.capture.timeperframe.denominator) / parm->parm.capture.timeperframe.numerator;
        for (const auto& s : config.sizes)
          if (s.width == camera.width && s.height == camera.height)
            for (std::uint32_t r : s.rates)
              if (std::abs(r - wanted) < std::abs(camera.rate - wanted)) camera.rate = r;
      }
      parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parm->parm.capture.timeperframe = v4l2_fract{1, camera.rate};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request_buffers = static_cast<v4l2_requestbuffers*>(arg);
      if (request_buffers->memory != V4L2_MEMORY_MMAP) return failed(EINVAL);
      if (camera.owner != fd || config.busy) return failed(EBUSY);
      camera.release_buffers();
      std::uint32_t count = std::min(request_buffers->count, MAX_BUFFERS);
      for (std::uint32_t i = 0; i < count; ++i) camera.buffers.emplace_back(camera.frame_size());
      camera.bytes_used.assign(count, 0);
      camera.queued.assign(count, false);
      request_buffers->count = count;
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (camera.owner != fd || buffer->index >= camera.buffers.size()) return failed(EINVAL);
      buffer->length = std::uint32_t(camera.buffers[buffer->index].size());
      buffer->m.offset = std::uint32_t(buffer->index * BUFFER_SPACING);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (camera.owner != fd || buffer->index >= camera.buffers.size() || camera.queued[buffer->index])
        return failed(EINVAL);
      camera.queued[buffer->index] = true;
      return 0;
    }
    case VIDIOC_STREAMON: {
      if (camera.owner != fd || camera.buffers.empty()) return failed(EINVAL);
      if (!camera.streaming) {
        camera.streaming = true;
        camera.grabs = 0;
        ++camera.streams;
        camera.next_frame = Clock::now() + camera.frame_interval();
      }
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      if (camera.owner != fd) return failed(EINVAL);
      camera.stop_stream();
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (camera.owner != fd || !camera.streaming) return failed(EINVAL);
      if (config.stalled || (config.pacing && Clock::now() < camera.next_frame)) return failed(EAGAIN);
      auto slot = std::find(camera.queued.begin(), camera.queued.end(), true);
      if (slot == camera.queued.end()) return failed(EAGAIN);
      int number = ++camera.grabs;
      camera.next_frame = std::max(camera.next_frame + camera.frame_interval(), Clock::now());
      if (config.throwing_grabs.contains(number))
        throw std::runtime_error(format_message("emulated driver fault on grab {}", number));
      if (config.failing_grabs.contains(number)) return failed(EIO);
      std::uint32_t index = std::uint32_t(slot - camera.queued.begin());
      std::vector<char>& memory = camera.buffers[index];
      std::string frame = camera.render_frame(memory.size());
      std::size_t used = std::min(frame.size(), memory.size());
      std::memcpy(memory.data(), frame.data(), used);
      camera.queued[index] = false;
      std::memset(buffer, 0, sizeof *buffer);
      buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer->memory = V4L2_MEMORY_MMAP;
      buffer->index = index;
      buffer->bytesused = std::uint32_t(used);
      buffer->length = std::uint32_t(memory.size());
      buffer->sequence = camera.sequence++;
      buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* query = static_cast<v4l2_queryctrl*>(arg);
      EmulatedControl* c = camera.control(query->id);
      if (!c) return failed(EINVAL);
      std::uint32_t id = query->id;
      std::memset(query, 0, sizeof *query);
      query->id = id;
      query->type = c->type;
      query->minimum = c->min;
      query->maximum = c->max;
      query->step = c->step;
      query->default_value = c->default_value;
      copy_text(query->name, sizeof query->name, format_message("Control {}", id));
      return 0;
    }
    case VIDIOC_G_CTRL: {
      auto* value = static_cast<v4l2_control*>(arg);
      EmulatedControl* c = camera.control(value->id);
      if (!c) return failed(EINVAL);
      value->value = c->value;
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* value = static_cast<v4l2_control*>(arg);
      EmulatedControl* c = camera.control(value->id);
      if (!c) return failed(EINVAL);
      if (config.refused_controls.contains(value->id)) return failed(EACCES);
      if (c->min <= c->max && (value->value < c->min || value->value > c->max)) return failed(ERANGE);
      c->value = value->value;  // between two steps it is kept as given
      return 0;
    }
    default:
      return failed(ENOTTY);
  }
}

void* EmulatedCameras::mmap(std::size_t length, int, int, int fd, long offset) {
  std::lock_guard lock(mutex_);
  Open* open = find(fd);
  if (!open) {
    errno = EBADF;
    return MAP_FAILED;
  }
  Camera& camera = *cameras_[open->camera];
  std::size_t index = std::size_t(offset / BUFFER_SPACING);
  if (offset % BUFFER_SPACING != 0 || index >= camera.buffers.size() || length > camera.buffers[index].size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return camera.buffers[index].data();
}

int EmulatedCameras::munmap(void*, std::size_t) { return 0; }

int EmulatedCameras::poll(pollfd* fds, nfds_t count, int timeout_ms) {
  if (count != 1) return failed(EINVAL);
  Clock::time_point due;
  {
    std::lock_guard lock(mutex_);
    Open* open = find(fds->fd);
    if (!open) {
      fds->revents = POLLNVAL;
      return 1;
    }
    Camera& camera = *cameras_[open->camera];
    if (open->metadata || !camera.streaming) {
      fds->revents = POLLERR;
      return 1;
    }
    if (camera.config.stalled) {
      due = Clock::time_point::max();
    } else {
      due = camera.config.pacing ? camera.next_frame : Clock::now();
    }
  }
  auto deadline = timeout_ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (due > deadline) {
    if (deadline == Clock::time_point::max()) return failed(EDEADLK);  // would wait forever
    std::this_thread::sleep_until(deadline);
    fds->revents = 0;
    return 0;
  }
  std::this_thread::sleep_until(due);
  fds->revents = POLLIN;
  return 1;
}

}  // namespace glimmet::camera
