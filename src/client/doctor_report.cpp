#include "client/doctor_report.h"

namespace glimmet::client {

std::string doctor_text(const Json& answer) {
  std::string text;
  const Json& checks = answer.contains("checks") && answer["checks"].is_array() ? answer["checks"] : Json::array();
  for (const Json& check : checks) {
    bool ok = check.value("ok", false);
    text += ok ? "✓ " : "✗ ";
    text += check.value("check", std::string()) + ": " + check.value("detail", std::string()) + "\n";
    if (!ok && check.contains("fix")) text += "  fix: " + check.value("fix", std::string()) + "\n";
  }
  return text;
}

Json not_running_report(const std::string& message) {
  return {{"ok", false},
          {"checks", Json::array({{{"check", "Glimmet"},
                                   {"ok", false},
                                   {"detail", message},
                                   {"fix", "start it with `glimmet` (or `glimmet --headless` without a desktop)"}}})}};
}

}  // namespace glimmet::client
