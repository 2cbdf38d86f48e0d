#include "camera/emulated/emulated_device.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "camera/message.h"
#include "image/encode.h"

namespace glimmet::camera {

std::vector<EmulatedControl> EmulatedCameraConfig::default_controls() {
  using enum Property;
  const auto I = ControlType::Integer;
  return {
      {Focus, I, 0, 250, 5, 0, 0},
      {FocusAuto, ControlType::Boolean, 0, 1, 1, 1, 1},
      {Zoom, I, 100, 500, 1, 100, 100},
      {Pan, I, -36000, 36000, 3600, 0, 0},
      {Tilt, I, -36000, 36000, 3600, 0, 0},
      {Exposure, I, 3, 2047, 1, 250, 250},
      {Brightness, I, -64, 64, 1, 0, 0},
      {Contrast, I, 0, 64, 1, 32, 32},
      {Saturation, I, 0, 128, 1, 64, 64},
      {Sharpness, I, 0, 6, 1, 3, 3},
      {Gain, I, 0, 100, 1, 0, 0},
      {WhiteBalance, I, 2800, 6500, 10, 4600, 4600},
  };
}

EmulatedCameraConfig yuyv_only(EmulatedCameraConfig config) {
  config.mjpeg = false, config.yuyv = true, config.nv12 = false;
  return config;
}

EmulatedCameraConfig nv12_only(EmulatedCameraConfig config) {
  config.mjpeg = false, config.yuyv = false, config.nv12 = true;
  return config;
}

EmulatedCameraConfig without_control(EmulatedCameraConfig config, Property property) {
  std::erase_if(config.controls, [&](const EmulatedControl& c) { return c.property == property; });
  return config;
}

EmulatedCameraConfig with_control(EmulatedCameraConfig config, EmulatedControl control) {
  config = without_control(std::move(config), control.property);
  config.controls.push_back(control);
  return config;
}

std::vector<PixelFormat> EmulatedDevice::formats() const {
  std::vector<PixelFormat> list;
  if (config_.mjpeg) list.push_back(PixelFormat::Mjpeg);
  if (config_.yuyv) list.push_back(PixelFormat::Yuyv);
  if (config_.nv12) list.push_back(PixelFormat::Nv12);
  return list;
}

std::vector<Mode> EmulatedDevice::modes() const {
  std::vector<Mode> list;
  for (PixelFormat format : formats())
    for (const auto& size : config_.sizes)
      for (std::uint32_t rate : size.rates) list.push_back(Mode{size.width, size.height, format, double(rate)});
  return list;
}

const EmulatedSize* EmulatedDevice::nearest_size(std::uint32_t w, std::uint32_t h) const {
  const EmulatedSize* best = nullptr;
  std::int64_t best_distance = 0;
  for (const auto& s : config_.sizes) {
    std::int64_t dw = std::int64_t(s.width) - w, dh = std::int64_t(s.height) - h;
    std::int64_t d = dw * dw + dh * dh;
    if (!best || d < best_distance) best = &s, best_distance = d;
  }
  return best;
}

bool EmulatedDevice::choose(PixelFormat format, std::uint32_t width, std::uint32_t height) {
  auto list = formats();
  const EmulatedSize* size = nearest_size(width, height);
  if (list.empty() || !size) return false;
  if (std::find(list.begin(), list.end(), format) == list.end()) format = list.front();
  format_ = config_.delivered_format.value_or(format);
  width_ = size->width;
  height_ = size->height;
  rate_ = size->rates.empty() ? 30 : size->rates.front();
  return true;
}

void EmulatedDevice::choose_rate(double wanted) {
  for (const auto& s : config_.sizes)
    if (s.width == width_ && s.height == height_)
      for (std::uint32_t r : s.rates)
        if (std::abs(r - wanted) < std::abs(rate_ - wanted)) rate_ = r;
}

std::size_t EmulatedDevice::frame_size() const {
  std::size_t pixels = std::size_t(width_) * height_;
  switch (format_) {
    case PixelFormat::RawRgb:
    case PixelFormat::RawBgr: return pixels * 3;
    case PixelFormat::Nv12: return pixels * 3 / 2;
    case PixelFormat::Gray: return pixels;
    default: return pixels * 2;
  }
}

std::chrono::nanoseconds EmulatedDevice::frame_interval() const {
  return std::chrono::nanoseconds(1'000'000'000LL / std::max<std::uint32_t>(1, rate_));
}

void EmulatedDevice::start_stream() {
  if (streaming_) return;
  streaming_ = true;
  grabs_ = 0;
  ++streams;
  next_frame_ = Clock::now() + frame_interval();
}

EmulatedDevice::Clock::time_point EmulatedDevice::frame_due() const {
  if (config_.stalled) return Clock::time_point::max();
  return config_.pacing ? next_frame_ : Clock::now();
}

EmulatedControl* EmulatedDevice::control(Property property) {
  for (auto& c : config_.controls)
    if (c.property == property) return &c;
  return nullptr;
}

EmulatedDevice::Write EmulatedDevice::write_control(Property property, std::int32_t value) {
  EmulatedControl* c = control(property);
  if (!c) return Write::Absent;
  if (config_.refused_controls.contains(property)) return Write::Refused;
  if (c->min <= c->max && (value < c->min || value > c->max)) return Write::OutOfRange;
  c->value = value;
  return Write::Done;
}

// How far out of focus the lens is, as a blur radius: the whole focus range
// spans about 40 steps of blur.
std::uint32_t EmulatedDevice::blur_radius() {
  EmulatedControl* focus = control(Property::Focus);
  if (!focus) return 0;  // a fixed-focus lens, set sharp at the factory
  std::int64_t span = std::max<std::int64_t>(1, (std::int64_t(focus->max) - focus->min) / 40);
  std::int64_t error = std::abs(std::int64_t(focus->value) - config_.in_focus);
  return std::uint32_t((error + span - 1) / span);
}

std::string EmulatedDevice::render_yuyv() {
  auto key = std::make_pair(width_, height_);
  auto chart = charts_.find(key);
  if (chart == charts_.end()) chart = charts_.emplace(key, render_chart(width_, height_, config_.flat_scene)).first;
  std::uint32_t radius = blur_radius();
  if (radius != blurred_radius_ || width_ != blurred_width_ || height_ != blurred_height_) {
    // Two box passes: a tent-shaped blur, whose sharpness falls steadily
    // with the radius (one pass lets fine stripes come back in reverse).
    blurred_ = box_blur(box_blur(chart->second.luma, width_, height_, radius), width_, height_, radius);
    blurred_radius_ = radius, blurred_width_ = width_, blurred_height_ = height_;
  }
  return to_yuyv(blurred_, chart->second);
}

// The chart in one of the uncompressed formats other than YUYV, derived from
// its YUYV rendering.
std::string EmulatedDevice::convert_yuyv(const std::string& yuyv) const {
  std::size_t pixels = std::size_t(width_) * height_;
  std::string luma(pixels, '\0');
  for (std::size_t i = 0; i < pixels; ++i) luma[i] = yuyv[2 * i];
  switch (format_) {
    case PixelFormat::Gray: return luma;
    case PixelFormat::Nv12: {
      // The luma plane, then one row of interleaved U, V per two rows.
      std::string out = luma;
      for (std::size_t y = 0; y < height_; y += 2)
        for (std::size_t x = 0; x + 1 < width_; x += 2) {
          const char* pair = yuyv.data() + (y * width_ + x) * 2;
          out += pair[1];
          out += pair[3];
        }
      return out;
    }
    case PixelFormat::RawRgb:
    case PixelFormat::RawBgr: {
      std::string rgb = image::yuyv_to_rgb(yuyv, width_, height_).value_or(std::string());
      if (format_ == PixelFormat::RawBgr)
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
      return rgb;
    }
    default: return std::string();
  }
}

std::optional<std::string> EmulatedDevice::take_frame(std::size_t capacity) {
  int number = ++grabs_;
  ++frames;
  next_frame_ = std::max(next_frame_ + frame_interval(), Clock::now());
  if (config_.throwing_grabs.contains(number))
    throw std::runtime_error(format_message("emulated driver fault on grab {}", number));
  if (config_.failing_grabs.contains(number)) return std::nullopt;
  if (format_ == PixelFormat::Mjpeg && config_.mjpeg_all_zero) return std::string(capacity, '\0');
  std::uint32_t radius = blur_radius();
  if (!sent_ || sent_->format != format_ || sent_->width != width_ || sent_->height != height_ ||
      sent_->radius != radius) {
    std::string yuyv = render_yuyv();
    std::string bytes;
    if (format_ == PixelFormat::Yuyv)
      bytes = std::move(yuyv);
    else if (format_ != PixelFormat::Mjpeg)
      bytes = convert_yuyv(yuyv);
    else
      bytes = image::yuyv_to_jpeg(yuyv, width_, height_,
                           config_.mjpeg_huffman_tables ? image::HuffmanTables::Included : image::HuffmanTables::Omitted)
                  .value_or(std::string());
    sent_ = SentFrame{format_, width_, height_, radius, std::move(bytes)};
  }
  if (format_ != PixelFormat::Mjpeg) return sent_->bytes;
  std::string frame = sent_->bytes;
  frame.append(config_.mjpeg_zero_tail, '\0');
  for (std::size_t i = 0; i < config_.mjpeg_garbage_tail; ++i) frame += char(0x11 + i % 0x60);
  return frame;
}

EmulatedCameraSet::EmulatedCameraSet(std::vector<EmulatedCameraConfig> cameras) {
  for (auto& config : cameras) cameras_.push_back(std::make_unique<EmulatedDevice>(std::move(config)));
}

std::int32_t EmulatedCameraSet::control_value(std::size_t camera, Property property) {
  std::lock_guard lock(mutex_);
  auto* c = cameras_.at(camera)->control(property);
  return c ? c->value : 0;
}

int EmulatedCameraSet::opens(std::size_t camera) {
  std::lock_guard lock(mutex_);
  return cameras_.at(camera)->opens;
}

int EmulatedCameraSet::streams_started(std::size_t camera) {
  std::lock_guard lock(mutex_);
  return cameras_.at(camera)->streams;
}

int EmulatedCameraSet::frames_taken(std::size_t camera) {
  std::lock_guard lock(mutex_);
  return cameras_.at(camera)->frames;
}

void EmulatedCameraSet::move_subject(std::size_t camera, std::int32_t in_focus) {
  std::lock_guard lock(mutex_);
  cameras_.at(camera)->move_subject(in_focus);
}

}  // namespace glimmet::camera
