#include "api/camera_json.h"

namespace glimmet::camera {

nlohmann::json to_json(const CameraEntry& entry) {
  nlohmann::json json = {
      {"id", entry.id}, {"name", entry.name}, {"description", entry.description}, {"focusable", entry.focusable}};
  if (!entry.note.empty()) json["note"] = entry.note;
  return json;
}

nlohmann::json to_json(const ControlInfo& control) {
  return {{"name", control.name}, {"kind", control.kind},   {"min", control.min},
          {"max", control.max},   {"step", control.step},   {"default", control.default_value},
          {"value", control.value}};
}

nlohmann::json to_json(const SweepResult& sweep) {
  nlohmann::json samples = nlohmann::json::array();
  for (const auto& sample : sweep.samples) samples.push_back({{"focus", sample.focus}, {"sharpness", sample.sharpness}});
  return {{"focus", sweep.focus},
          {"sharpness", sweep.sharpness},
          {"samples", std::move(samples)},
          {"range", {sweep.range_min, sweep.range_max}}};
}

}  // namespace glimmet::camera
