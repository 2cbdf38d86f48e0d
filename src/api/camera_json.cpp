#include "api/camera_json.h"

namespace glimmet::camera {

nlohmann::json to_json(const CameraEntry& entry) {
  return {{"id", entry.id}, {"name", entry.name}, {"description", entry.description}, {"focusable", entry.focusable}};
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

}  // namespace glimmet::camera
