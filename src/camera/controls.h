#pragma once
// KNOBS: the camera properties this system knows, and the steps that read and
// set them on an open camera.
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "camera/camera_service.h"

namespace glimmet::camera {

struct Knob {
  std::string_view name;  // the name shown to users and returned in answers
  Property property;
  // Raw platform ids to try, in order, when the camera does not answer for the
  // standard property.
  std::span<const std::uint32_t> alternatives;
};

extern const std::array<Knob, 12> KNOBS;

// Case-insensitive; spaces, underscores and hyphens ignored; an exact name
// first, then the first name that begins with the input.
const Knob* find_knob(std::string_view name);

// The control as the camera describes it, with the address that answered; none
// when the camera lacks it (or reading it failed or crashed).
struct ReadControl {
  ControlInfo info;
  ControlAddress address;
};
std::optional<ReadControl> read_control(CameraHandle& camera, const Knob& knob);

// Checks the value against the camera's range and sets it; the control as it
// was just before.
Result<ControlInfo> apply_control(CameraHandle& camera, const Knob& knob, std::int64_t value);

}  // namespace glimmet::camera
