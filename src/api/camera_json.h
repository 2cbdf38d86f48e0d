#pragma once
// JSON forms of the camera service's records, shared by the control plane and
// the window shell's commands.
#include <nlohmann/json.hpp>

#include "camera/camera_service.h"

namespace glimmet::camera {

// {id, name, description, focusable}
nlohmann::json to_json(const CameraEntry& entry);
// {name, kind, min, max, step, default, value}
nlohmann::json to_json(const ControlInfo& control);
// {focus, sharpness, samples: [{focus, sharpness}], range: [min, max]}
nlohmann::json to_json(const SweepResult& sweep);

}  // namespace glimmet::camera
