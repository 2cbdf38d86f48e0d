#include "lib/shell_commands.h"

#include "core/port.h"
#include "core/registry.h"
#include "core/settings.h"
#include "core/strict_json.h"

namespace glimmet {
namespace {

std::string invalid_args(const char* command, const std::string& why) {
  return std::string("invalid args for command `") + command + "`: " + why;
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

const std::vector<ShellCommand>& shell_commands() {
  static const std::vector<ShellCommand> commands = {
      {"api_port", api_port_command, false},
      {"get_settings", get_settings_command, false},
      {"save_settings", save_settings_command, false},
  };
  return commands;
}

std::string tray_tooltip(std::uint16_t port) { return "Glimmet — eyes on :" + std::to_string(port); }

}  // namespace glimmet
