#include "client/focus_summary.h"

#include "base/clear_peak.h"
#include "client/api_client.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace glimmet::client {

namespace {

double number_or(const nlohmann::json& value, double fallback) {
  return value.is_number() ? value.get<double>() : fallback;
}

std::string one_decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "sharpness 801.2 against 812.4 right after the last sweep"
std::string scores_text(const nlohmann::json& focus) {
  std::string text = "sharpness " + one_decimal(number_or(focus.value("sharpness", nlohmann::json()), -1)) +
                     " against ";
  std::string reference = one_decimal(number_or(focus.value("reference", nlohmann::json()), -1));
  if (text_member(focus, "measured") == "sweep") return text + "the last sweep's peak " + reference;
  return text + reference + " right after the last sweep";
}

std::string sweep_reason_text(const nlohmann::json& focus) {
  std::string reason = text_member(focus, "reason");
  if (reason == "refocus") return "a new sweep was asked for";
  if (reason == "lens-moved") return "the lens was moved since the last sweep";
  if (reason == "blurred") return "the picture grew less sharp: " + scores_text(focus);
  if (reason == "unchecked") return "the focus could not be measured";
  return "no earlier sweep to keep";
}

}  // namespace

bool has_clear_peak(const nlohmann::json& sweep) {
  std::vector<double> levels;
  if (sweep.contains("samples") && sweep["samples"].is_array())
    for (const auto& sample : sweep["samples"])
      if (sample.is_object() && sample.contains("sharpness")) levels.push_back(number_or(sample["sharpness"], 0));
  double locked = sweep.contains("sharpness") ? number_or(sweep["sharpness"], -1) : -1;
  return clear_peak(locked, std::move(levels));
}

std::string focus_line(const nlohmann::json& answer) {
  const nlohmann::json empty = nlohmann::json::object();
  const auto& sweep = answer.contains("sweep") ? answer["sweep"] : empty;
  std::string device = answer.contains("device") && answer["device"].is_string()
                           ? answer["device"].get<std::string>() : "?";
  long long focus = sweep.contains("focus") && sweep["focus"].is_number() ? sweep["focus"].get<long long>() : 0;
  double sharpness = sweep.contains("sharpness") ? number_or(sweep["sharpness"], -1) : -1;
  std::string line =
      "device " + device + ": focus locked at " + std::to_string(focus) + ", sharpness " + one_decimal(sharpness);
  if (has_clear_peak(sweep))
    line += " — one clear peak";
  else
    line += " — the curve is flat, so it did not really find focus (try more light, or move the camera nearer)";
  return line;
}

std::string look_line(const std::string& device, const nlohmann::json& focus) {
  if (!focus.is_object() || focus.empty()) return "";
  std::string action = text_member(focus, "focus");
  if (action == "kept") {
    long long position = focus.contains("position") && focus["position"].is_number_integer()
                             ? focus["position"].get<long long>() : 0;
    return "device " + device + ": focus kept at " + std::to_string(position) + " — " + scores_text(focus);
  }
  if (action == "swept" && focus.contains("sweep"))
    return focus_line({{"device", device}, {"sweep", focus["sweep"]}}) + " (swept: " + sweep_reason_text(focus) + ")";
  return "no focus: " + text_member(focus, "reason");
}

}  // namespace glimmet::client
