#pragma once
// What a focus sweep's answer means to a person or an agent.
#include <string>
#include <nlohmann/json.hpp>

namespace glimmet::client {

// A sweep has one clear peak when the locked sharpness stands at least 1.15
// times above the median of all samples' sharpness, that level taken as at
// least 1 (so a dark, featureless curve near zero never counts as a peak).
// The window page uses the same rule for its curve note.
bool has_clear_peak(const nlohmann::json& sweep);

// One line for the answer of POST /api/focus ({"device", "sweep"}), e.g.
// "device 0: focus locked at 120, sharpness 345.2 — one clear peak".
std::string focus_line(const nlohmann::json& answer);

// One line for what a look did about the focus (the X-Glimmet-Look object),
// e.g. "device 0: focus kept at 120 — sharpness 801.2 against 812.4 right
// after the last sweep", a swept focus as focus_line says it with the reason,
// or "no focus: ..." with the reason there was none. Empty for an empty object.
std::string look_line(const std::string& device, const nlohmann::json& focus);

}  // namespace glimmet::client
