#pragma once
// JSON forms of the camera service's records, shared by the control plane and
// the window shell's commands.
#include <nlohmann/json.hpp>

#include "camera/camera_service.h"
#include "camera/look.h"

namespace glimmet::camera {

// {id, name, description, focusable}
nlohmann::json to_json(const CameraEntry& entry);
// {name, kind, min, max, step, default, value}
nlohmann::json to_json(const ControlInfo& control);
// {focus, sharpness, samples: [{focus, sharpness}], range: [min, max]}
nlohmann::json to_json(const SweepResult& sweep);
// What a look did about the focus:
//   {"focus": "kept", "position", "sharpness", "reference", "measured": "frame" | "sweep"}
//   {"focus": "swept", "reason", "sweep": {...}} and, when the reason is
//     "blurred", the "sharpness", "reference" and "measured" that showed it
//   {"focus": "none", "reason": text}
// The reasons of a sweep: "no-sweep", "refocus", "lens-moved", "blurred", "unchecked".
nlohmann::json to_json(const LookFocus& focus);

}  // namespace glimmet::camera
