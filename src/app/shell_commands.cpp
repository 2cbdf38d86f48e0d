#include "app/shell_commands.h"

#include "api/camera_json.h"
#include "camera/camera_service.h"
#include "base/port.h"
#include "state/registry.h"
#include "state/settings.h"
#include "base/strict_json.h"

namespace glimmet {
namespace {

std::string invalid_args(const char* command, const std::string& why) {
  return std::string("invalid args for command `") + command + "`: " + why;
}

Result<std::string> string_arg(const char* command, const CommandArgs& args, const char* name) {
  auto value = json_read::required_string(args, name);
  if (!value) return fail(invalid_args(command, value.error()));
  return *value;
}

}  // namespace

Result<nlohmann::json> api_port_command(App&, const CommandArgs&) { return nlohmann::json(control_port()); }

Result<nlohmann::json> get_settings_command(App& app, const CommandArgs&) { return to_json(app.settings.copy()); }

Result<nlohmann::json> save_settings_command(App& app, const CommandArgs& args) {
  auto member = args.find("settings");
  if (member == args.end()) return fail(invalid_args("save_settings", "missing field `settings`"));
  auto settings = settings_from_json(*member);
  if (!settings) return fail(invalid_args("save_settings", settings.error()));
  app.settings.replace(*settings);
  if (auto saved = save_settings(app); !saved) return fail(saved.error());
  return to_json(*settings);
}

Result<nlohmann::json> devices_command(App& app, const CommandArgs&) {
  auto cameras = nlohmann::json::array();
  for (const auto& camera : app.cameras->list_cameras()) cameras.push_back(to_json(camera));
  return cameras;
}

Result<nlohmann::json> controls_command(App& app, const CommandArgs& args) {
  auto device = string_arg("controls", args, "device");
  if (!device) return fail(device.error());
  auto controls = app.cameras->list_controls(*device);
  if (!controls) return fail(controls.error());
  auto list = nlohmann::json::array();
  for (const auto& control : *controls) list.push_back(to_json(control));
  return list;
}

Result<nlohmann::json> set_control_command(App& app, const CommandArgs& args) {
  auto device = string_arg("set_control", args, "device");
  if (!device) return fail(device.error());
  auto name = string_arg("set_control", args, "name");
  if (!name) return fail(name.error());
  auto value = json_read::required_i64(args, "value");
  if (!value) return fail(invalid_args("set_control", value.error()));
  auto before = app.cameras->set_control(*device, *name, *value);
  if (!before) return fail(before.error());
  return to_json(*before);
}

Result<nlohmann::json> autofocus_command(App& app, const CommandArgs& args) {
  auto device = string_arg("autofocus", args, "device");
  if (!device) return fail(device.error());
  auto sweep = app.cameras->focus_sweep(*device);
  if (!sweep) return fail(sweep.error());
  return to_json(*sweep);
}

const std::vector<ShellCommand>& shell_commands() {
  static const std::vector<ShellCommand> commands = {
      {"api_port", api_port_command, false},
      {"devices", devices_command, true},
      {"controls", controls_command, true},
      {"set_control", set_control_command, true},
      {"autofocus", autofocus_command, true},
      {"get_settings", get_settings_command, false},
      {"save_settings", save_settings_command, false},
  };
  return commands;
}

std::string tray_tooltip(std::uint16_t port) { return "Glimmet — eyes on :" + std::to_string(port); }

}  // namespace glimmet
