#include "camera/emulated/emulated_camera.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "camera/message.h"
#include "camera/v4l2/v4l2_platform.h"

namespace glimmet::camera {

using Clock = EmulatedDevice::Clock;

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

constexpr Property PROPERTIES[] = {
    Property::Focus,      Property::FocusAuto, Property::Zoom,       Property::Pan,
    Property::Tilt,       Property::Exposure,  Property::Brightness, Property::Contrast,
    Property::Saturation, Property::Sharpness, Property::Gain,       Property::WhiteBalance,
};

std::optional<Property> property_of(std::uint32_t id) {
  for (Property p : PROPERTIES)
    if (v4l2_control_id(p) == id) return p;
  return std::nullopt;
}

std::uint32_t ctrl_type(ControlType type) {
  switch (type) {
    case ControlType::Integer: return V4L2_CTRL_TYPE_INTEGER;
    case ControlType::Boolean: return V4L2_CTRL_TYPE_BOOLEAN;
    default: return V4L2_CTRL_TYPE_MENU;
  }
}

std::uint32_t fourcc_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::Mjpeg: return V4L2_PIX_FMT_MJPEG;
    case PixelFormat::Yuyv: return V4L2_PIX_FMT_YUYV;
    case PixelFormat::Nv12: return V4L2_PIX_FMT_NV12;
    case PixelFormat::Gray: return V4L2_PIX_FMT_GREY;
    case PixelFormat::RawRgb: return V4L2_PIX_FMT_RGB24;
    case PixelFormat::RawBgr: return V4L2_PIX_FMT_BGR24;
  }
  return 0;
}

std::optional<PixelFormat> format_of(std::uint32_t fourcc) {
  for (PixelFormat f : {PixelFormat::Mjpeg, PixelFormat::Yuyv, PixelFormat::Nv12, PixelFormat::Gray,
                        PixelFormat::RawRgb, PixelFormat::RawBgr})
    if (fourcc_of(f) == fourcc) return f;
  return std::nullopt;
}

}  // namespace

struct EmulatedCameras::Buffers {
  int owner = -1;  // the descriptor that set the format and holds the buffers
  std::vector<std::vector<char>> memory;
  std::vector<bool> queued;
  std::uint32_t sequence = 0;

  void release(EmulatedDevice& camera) {
    camera.stop_stream();
    memory.clear();
    queued.clear();
  }
};

EmulatedCameras::EmulatedCameras(std::vector<EmulatedCameraConfig> cameras) : EmulatedCameraSet(std::move(cameras)) {
  for (std::size_t i = 0; i < cameras_.size(); ++i) buffers_.push_back(std::make_unique<Buffers>());
}

EmulatedCameras::~EmulatedCameras() = default;

EmulatedCameras::Open* EmulatedCameras::find(int fd) {
  for (auto& [open_fd, open] : fds_)
    if (open_fd == fd) return &open;
  return nullptr;
}

int EmulatedCameras::open_handles() {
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
    std::string base = cameras_[i]->config().card;
    std::replace(base.begin(), base.end(), ' ', '_');
    base = format_message("usb-{}_{}", base, cameras_[i]->config().serial);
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
  ++cameras_[node / 2]->opens;
  note_open(path);
  int fd = next_fd_++;
  fds_.emplace_back(fd, Open{node / 2, node % 2 == 1});
  return fd;
}

int EmulatedCameras::close(int fd) {
  std::lock_guard lock(mutex_);
  Open* open = find(fd);
  if (!open) return failed(EBADF);
  Buffers& buffers = *buffers_[open->camera];
  if (buffers.owner == fd) {
    buffers.release(*cameras_[open->camera]);
    buffers.owner = -1;
  }
  std::erase_if(fds_, [&](const auto& entry) { return entry.first == fd; });
  return 0;
}

int EmulatedCameras::ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  Open* open = find(fd);
  if (!open) return failed(EBADF);
  EmulatedDevice& camera = *cameras_[open->camera];
  Buffers& buffers = *buffers_[open->camera];
  const EmulatedCameraConfig& config = camera.config();

  if (request == VIDIOC_QUERYCAP) {
    auto* cap = static_cast<v4l2_capability*>(arg);
    std::memset(cap, 0, sizeof *cap);
    copy_text(cap->driver, sizeof cap->driver, "uvcvideo");
    copy_text(cap->card, sizeof cap->card, config.card);
    copy_text(cap->bus_info, sizeof cap->bus_info, format_message("usb-emulated-{}", open->camera + 1));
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
      desc->pixelformat = fourcc_of(formats[desc->index]);
      desc->flags = desc->pixelformat == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
      const char* description = desc->pixelformat == V4L2_PIX_FMT_MJPEG  ? "Motion-JPEG"
                                : desc->pixelformat == V4L2_PIX_FMT_NV12 ? "Y/UV 4:2:0"
                                                                         : "YUYV 4:2:2";
      copy_text(desc->description, sizeof desc->description, description);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* size = static_cast<v4l2_frmsizeenum*>(arg);
      auto formats = camera.formats();
      auto format = format_of(size->pixel_format);
      if (!format || std::find(formats.begin(), formats.end(), *format) == formats.end() ||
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
        if (config.busy || (buffers.owner != -1 && buffers.owner != fd && !buffers.memory.empty()))
          return failed(EBUSY);
        if (camera.streaming()) return failed(EBUSY);
        // Like a driver, an unknown format or size is replaced by one it has.
        auto wanted = format_of(format->fmt.pix.pixelformat);
        if (!camera.choose(wanted.value_or(PixelFormat::Mjpeg), format->fmt.pix.width, format->fmt.pix.height))
          return failed(EINVAL);
        buffers.owner = fd;
      }
      std::size_t pixels_per_row = camera.width();
      format->fmt.pix.pixelformat = fourcc_of(camera.format());
      format->fmt.pix.width = camera.width();
      format->fmt.pix.height = camera.height();
      format->fmt.pix.field = V4L2_FIELD_NONE;
      switch (camera.format()) {
        case PixelFormat::Yuyv: format->fmt.pix.bytesperline = std::uint32_t(pixels_per_row * 2); break;
        case PixelFormat::RawRgb:
        case PixelFormat::RawBgr: format->fmt.pix.bytesperline = std::uint32_t(pixels_per_row * 3); break;
        case PixelFormat::Nv12:
        case PixelFormat::Gray: format->fmt.pix.bytesperline = std::uint32_t(pixels_per_row); break;
        default: format->fmt.pix.bytesperline = 0;
      }
      format->fmt.pix.sizeimage = std::uint32_t(camera.frame_size());
      return 0;
    }
    case VIDIOC_S_PARM:
    case VIDIOC_G_PARM: {
      auto* parm = static_cast<v4l2_streamparm*>(arg);
      if (request == VIDIOC_S_PARM && parm->parm.capture.timeperframe.numerator != 0)
        camera.choose_rate(double(parm->parm.capture.timeperframe.denominator) /
                           parm->parm.capture.timeperframe.numerator);
      parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      parm->parm.capture.timeperframe = v4l2_fract{1, camera.rate()};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* request_buffers = static_cast<v4l2_requestbuffers*>(arg);
      if (request_buffers->memory != V4L2_MEMORY_MMAP) return failed(EINVAL);
      if (buffers.owner != fd || config.busy) return failed(EBUSY);
      buffers.release(camera);
      std::uint32_t count = std::min(request_buffers->count, MAX_BUFFERS);
      for (std::uint32_t i = 0; i < count; ++i) buffers.memory.emplace_back(camera.frame_size());
      buffers.queued.assign(count, false);
      request_buffers->count = count;
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (buffers.owner != fd || buffer->index >= buffers.memory.size()) return failed(EINVAL);
      buffer->length = std::uint32_t(buffers.memory[buffer->index].size());
      buffer->m.offset = std::uint32_t(buffer->index * BUFFER_SPACING);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (buffers.owner != fd || buffer->index >= buffers.memory.size() || buffers.queued[buffer->index])
        return failed(EINVAL);
      buffers.queued[buffer->index] = true;
      return 0;
    }
    case VIDIOC_STREAMON: {
      if (buffers.owner != fd || buffers.memory.empty()) return failed(EINVAL);
      camera.start_stream();
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      if (buffers.owner != fd) return failed(EINVAL);
      camera.stop_stream();
      std::fill(buffers.queued.begin(), buffers.queued.end(), false);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* buffer = static_cast<v4l2_buffer*>(arg);
      if (buffers.owner != fd || !camera.streaming()) return failed(EINVAL);
      if (Clock::now() < camera.frame_due()) return failed(EAGAIN);
      auto slot = std::find(buffers.queued.begin(), buffers.queued.end(), true);
      if (slot == buffers.queued.end()) return failed(EAGAIN);
      std::uint32_t index = std::uint32_t(slot - buffers.queued.begin());
      std::vector<char>& memory = buffers.memory[index];
      auto frame = camera.take_frame(memory.size());
      if (!frame) return failed(EIO);
      std::size_t used = std::min(frame->size(), memory.size());
      std::memcpy(memory.data(), frame->data(), used);
      buffers.queued[index] = false;
      std::memset(buffer, 0, sizeof *buffer);
      buffer->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer->memory = V4L2_MEMORY_MMAP;
      buffer->index = index;
      buffer->bytesused = std::uint32_t(used);
      buffer->length = std::uint32_t(memory.size());
      buffer->sequence = buffers.sequence++;
      buffer->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* query = static_cast<v4l2_queryctrl*>(arg);
      auto property = property_of(query->id);
      EmulatedControl* c = property ? camera.control(*property) : nullptr;
      if (!c) return failed(EINVAL);
      std::uint32_t id = query->id;
      std::memset(query, 0, sizeof *query);
      query->id = id;
      query->type = ctrl_type(c->type);
      query->minimum = c->min;
      query->maximum = c->max;
      query->step = c->step;
      query->default_value = c->default_value;
      copy_text(query->name, sizeof query->name, format_message("Control {}", id));
      return 0;
    }
    case VIDIOC_G_CTRL: {
      auto* value = static_cast<v4l2_control*>(arg);
      auto property = property_of(value->id);
      EmulatedControl* c = property ? camera.control(*property) : nullptr;
      if (!c) return failed(EINVAL);
      value->value = c->value;
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* value = static_cast<v4l2_control*>(arg);
      auto property = property_of(value->id);
      if (!property) return failed(EINVAL);
      switch (camera.write_control(*property, value->value)) {
        case EmulatedDevice::Write::Done: return 0;
        case EmulatedDevice::Write::Absent: return failed(EINVAL);
        case EmulatedDevice::Write::Refused: return failed(EACCES);
        case EmulatedDevice::Write::OutOfRange: return failed(ERANGE);
      }
      return failed(EINVAL);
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
  Buffers& buffers = *buffers_[open->camera];
  std::size_t index = std::size_t(offset / BUFFER_SPACING);
  if (offset % BUFFER_SPACING != 0 || index >= buffers.memory.size() || length > buffers.memory[index].size()) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  return buffers.memory[index].data();
}

int EmulatedCameras::munmap(void*, std::size_t) { return 0; }

void EmulatedCameras::note_open(const std::string& path) {
  if (auto watch = watched_.find(path); watch != watched_.end()) watch->second.unread = true;
}

bool EmulatedCameras::watch_opens(const std::string& path) {
  std::lock_guard lock(mutex_);
  watched_[path] = Watch{};
  return true;
}

std::uint64_t EmulatedCameras::opens_seen(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto watch = watched_.find(path);
  if (watch == watched_.end()) return 0;
  if (watch->second.unread) ++watch->second.seen, watch->second.unread = false;
  return watch->second.seen;
}

void EmulatedCameras::unwatch_opens(const std::string& path) {
  std::lock_guard lock(mutex_);
  watched_.erase(path);
}

void EmulatedCameras::open_elsewhere(std::size_t camera) {
  std::lock_guard lock(mutex_);
  note_open(format_message("/dev/video{}", 2 * camera));
}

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
    EmulatedDevice& camera = *cameras_[open->camera];
    if (open->metadata || !camera.streaming()) {
      fds->revents = POLLERR;
      return 1;
    }
    due = camera.frame_due();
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
