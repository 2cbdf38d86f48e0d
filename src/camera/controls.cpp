#include "camera/controls.h"

#include "camera/message.h"

#include "base/text.h"

namespace glimmet::camera {
namespace {

constexpr std::uint32_t LIST_WIDTH = 640, LIST_HEIGHT = 480;

// Lower case, without spaces, underscores and hyphens.
std::string knob_key(std::string_view name) {
  std::string key;
  for (char c : unicode_lower(name))
    if (c != ' ' && c != '_' && c != '-') key += c;
  return key;
}

std::string known_names() {
  std::string names;
  for (const auto& knob : KNOBS) {
    if (!names.empty()) names += ", ";
    names += knob.name;
  }
  return names;
}

std::optional<ControlInfo> info_of(const Knob& knob, const ControlDescription& description) {
  if (auto* range = std::get_if<IntRange>(&description))
    return ControlInfo{std::string(knob.name), "int",        range->min,
                       range->max,              range->step, range->default_value,
                       range->value,            std::string(range->unit)};
  if (auto* on_off = std::get_if<OnOff>(&description))
    return ControlInfo{std::string(knob.name), "bool", 0, 1, 1, on_off->default_value ? 1 : 0,
                       on_off->value ? 1 : 0};
  return std::nullopt;
}

}  // namespace

// Rows 1 to 6 are UVC camera-terminal controls, 7 to 12 processing-unit ones.
const std::array<Knob, 12> KNOBS = {{
    {"Focus", Property::Focus, {}},
    {"FocusAuto", Property::FocusAuto, {}},
    {"Zoom", Property::Zoom, {}},
    {"Pan", Property::Pan, {}},
    {"Tilt", Property::Tilt, {}},
    {"Exposure", Property::Exposure, {}},
    {"Brightness", Property::Brightness, {}},
    {"Contrast", Property::Contrast, {}},
    {"Saturation", Property::Saturation, {}},
    {"Sharpness", Property::Sharpness, {}},
    {"Gain", Property::Gain, {}},
    {"WhiteBalance", Property::WhiteBalance, {}},
}};

const Knob* find_knob(std::string_view name) {
  std::string key = knob_key(name);
  for (const auto& knob : KNOBS)
    if (knob_key(knob.name) == key) return &knob;
  for (const auto& knob : KNOBS)
    if (knob_key(knob.name).starts_with(key)) return &knob;
  return nullptr;
}

std::optional<ReadControl> read_control(CameraHandle& camera, const Knob& knob) {
  std::vector<ControlAddress> candidates{ControlAddress{knob.property}};
  for (std::uint32_t raw : knob.alternatives) candidates.push_back(ControlAddress{knob.property, true, raw});
  for (const auto& address : candidates) {
    auto description =
        guard_camera_call([&] { return camera.platform().read_control(camera.camera(), address); });
    if (!description) continue;
    if (auto info = info_of(knob, *description)) return ReadControl{std::move(*info), address};
  }
  return std::nullopt;
}

Result<ControlInfo> apply_control(CameraHandle& camera, const Knob& knob, std::int64_t value) {
  auto control = read_control(camera, knob);
  if (!control) return fail(format_message("this camera has no {} control", knob.name));
  const ControlInfo& info = control->info;
  if (value < info.min || value > info.max)
    return fail(format_message("{} takes {}..{}, got {}", knob.name, info.min, info.max, value));
  if (auto set = camera.platform().set_control(camera.camera(), control->address, value); !set)
    return fail(format_message("set {} = {}: {}", knob.name, value, set.error()));
  return info;
}

Result<std::vector<ControlInfo>> CameraService::list_controls(const std::string& camera_id) {
  std::lock_guard lock(camera_lock());
  auto read_all = [](CameraHandle& camera) {
    std::vector<ControlInfo> controls;
    for (const auto& knob : KNOBS)
      if (auto control = read_control(camera, knob)) controls.push_back(std::move(control->info));
    return controls;
  };
  // A warm camera is read where it streams.
  if (CameraHandle* warm = warm_camera(camera_id)) return read_all(*warm);
  auto camera = open_camera(camera_id, LIST_WIDTH, LIST_HEIGHT, FRAME_FORMATS);
  if (!camera) return fail(camera.error());
  auto controls = read_all(*camera);
  camera->close();
  return controls;
}

Result<ControlInfo> CameraService::set_control(const std::string& camera_id, std::string_view name, std::int64_t value) {
  const Knob* knob = find_knob(name);
  if (!knob) return fail(format_message("no control called '{}'. This build knows: {}", name, known_names()));
  std::lock_guard lock(camera_lock());
  // The lens may move: a sweep made before no longer says where it stands.
  if (knob->property == Property::Focus || knob->property == Property::FocusAuto)
    focus_memory_.note_lens_moved(camera_id);
  // A warm camera is set where it streams; its next frames show the change.
  if (CameraHandle* warm = warm_camera(camera_id)) {
    auto result = apply_control(*warm, *knob, value);
    warm_camera_changed();
    return result;
  }
  auto camera = open_camera(camera_id, LIST_WIDTH, LIST_HEIGHT, FRAME_FORMATS);
  if (!camera) return fail(camera.error());
  auto result = apply_control(*camera, *knob, value);
  camera->close();
  return result;
}

}  // namespace glimmet::camera
