#include "client/focus_summary.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace glimmet::client {

namespace {

double number_or(const nlohmann::json& value, double fallback) {
  return value.is_number() ? value.get<double>() : fallback;
}

}  // namespace

bool has_clear_peak(const nlohmann::json& sweep) {
  std::vector<double> levels;
  if (sweep.contains("samples") && sweep["samples"].is_array())
    for (const auto& sample : sweep["samples"])
      if (sample.is_object() && sample.contains("sharpness")) levels.push_back(number_or(sample["sharpness"], 0));
  double median = 0;
  if (!levels.empty()) {
    std::sort(levels.begin(), levels.end());
    std::size_t mid = levels.size() / 2;
    median = levels.size() % 2 ? levels[mid] : (levels[mid - 1] + levels[mid]) / 2;
  }
  double level = std::max(1.0, median);
  double locked = sweep.contains("sharpness") ? number_or(sweep["sharpness"], -1) : -1;
  return locked >= 1.15 * level;
}

std::string focus_line(const nlohmann::json& answer) {
  const nlohmann::json empty = nlohmann::json::object();
  const auto& sweep = answer.contains("sweep") ? answer["sweep"] : empty;
  std::string device = answer.contains("device") && answer["device"].is_string()
                           ? answer["device"].get<std::string>() : "?";
  long long focus = sweep.contains("focus") && sweep["focus"].is_number() ? sweep["focus"].get<long long>() : 0;
  double sharpness = sweep.contains("sharpness") ? number_or(sweep["sharpness"], -1) : -1;
  char sharp_text[64];
  std::snprintf(sharp_text, sizeof sharp_text, "%.1f", sharpness);
  std::string line = "device " + device + ": focus locked at " + std::to_string(focus) + ", sharpness " + sharp_text;
  if (has_clear_peak(sweep))
    line += " — one clear peak";
  else
    line += " — the curve is flat, so it did not really find focus (try more light, or move the camera nearer)";
  return line;
}

}  // namespace glimmet::client
