#include "api/camera_json.h"

namespace glimmet::camera {

nlohmann::json to_json(const CameraEntry& entry) {
  nlohmann::json json = {
      {"id", entry.id}, {"name", entry.name}, {"description", entry.description}, {"focusable", entry.focusable}};
  if (!entry.note.empty()) json["note"] = entry.note;
  return json;
}

nlohmann::json to_json(const ControlInfo& control) {
  nlohmann::json json = {{"name", control.name}, {"kind", control.kind},   {"min", control.min},
                         {"max", control.max},   {"step", control.step},   {"default", control.default_value},
                         {"value", control.value}};
  if (!control.unit.empty()) json["unit"] = control.unit;
  return json;
}

nlohmann::json to_json(const SweepResult& sweep) {
  nlohmann::json samples = nlohmann::json::array();
  for (const auto& sample : sweep.samples) samples.push_back({{"focus", sample.focus}, {"sharpness", sample.sharpness}});
  return {{"focus", sweep.focus},
          {"sharpness", sweep.sharpness},
          {"samples", std::move(samples)},
          {"range", {sweep.range_min, sweep.range_max}}};
}

namespace {

const char* reason_code(SweepReason reason) {
  switch (reason) {
    case SweepReason::NoSweep: return "no-sweep";
    case SweepReason::Asked: return "refocus";
    case SweepReason::LensMoved: return "lens-moved";
    case SweepReason::Blurred: return "blurred";
    case SweepReason::Unchecked: return "unchecked";
  }
  return "no-sweep";
}

}  // namespace

nlohmann::json to_json(const LookFocus& focus) {
  auto scores = [&](nlohmann::json& json) {
    json["sharpness"] = focus.sharpness;
    json["reference"] = focus.reference;
    json["measured"] = focus.in_sweep_mode ? "sweep" : "frame";
  };
  switch (focus.action) {
    case LookFocus::Action::Kept: {
      nlohmann::json json{{"focus", "kept"}, {"position", focus.position}};
      scores(json);
      return json;
    }
    case LookFocus::Action::Swept: {
      nlohmann::json json{{"focus", "swept"}, {"reason", reason_code(focus.reason)}};
      if (focus.reason == SweepReason::Blurred) scores(json);
      if (focus.sweep) json["sweep"] = to_json(*focus.sweep);
      return json;
    }
    case LookFocus::Action::None: break;
  }
  return {{"focus", "none"}, {"reason", focus.failure}};
}

}  // namespace glimmet::camera
