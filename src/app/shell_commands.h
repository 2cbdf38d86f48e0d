#pragma once
// The commands the window page can invoke through the shell. Each is a plain
// function from the page's JSON arguments to a JSON result or the error text,
// so the logic is testable without a window. Arguments that are missing or of
// the wrong JSON type fail with "invalid args for command `NAME`: ..." before
// the command does anything.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "state/app.h"

namespace glimmet {

using CommandArgs = nlohmann::json;

// The control-plane port (GLIMMET_PORT or 7777), as a number. Never fails.
Result<nlohmann::json> api_port_command(App& app, const CommandArgs& args);
// The current settings. Never fails.
Result<nlohmann::json> get_settings_command(App& app, const CommandArgs& args);
// `settings`: a Settings object, read by the stored file's rules. Replaces the
// settings as a whole, then writes settings.json; a failed write is reported
// while the new values stay in effect.
Result<nlohmann::json> save_settings_command(App& app, const CommandArgs& args);

// The camera commands talk to the camera service directly: device ids here
// are camera ids only.
// The cameras of list_cameras. Never fails: no camera is an empty list.
Result<nlohmann::json> devices_command(App& app, const CommandArgs& args);
// `device` (text): the camera's controls, or the camera service's message.
Result<nlohmann::json> controls_command(App& app, const CommandArgs& args);
// `device`, `name` (text), `value` (signed 64-bit integer; a fraction is
// refused): the control as it was before the change.
Result<nlohmann::json> set_control_command(App& app, const CommandArgs& args);
// `device` (text): the focus sweep's result. Blocks for the whole sweep.
Result<nlohmann::json> autofocus_command(App& app, const CommandArgs& args);

struct ShellCommand {
  const char* name;
  Result<nlohmann::json> (*run)(App& app, const CommandArgs& args);
  bool blocking;  // touches a camera: runs on the camera worker rather than the shell's dispatch
};

// Every command the page may invoke, by name.
const std::vector<ShellCommand>& shell_commands();

// The tray's tooltip for the control-plane port.
std::string tray_tooltip(std::uint16_t port);

}  // namespace glimmet
