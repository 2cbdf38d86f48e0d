#include "cli/commands.h"

#include <functional>
#include <map>
#include <ostream>

#include "base/port.h"
#include "cli/autostart.h"
#include "cli/command_line.h"

namespace glimmet::cli {

const char* const COMMANDS_HELP =
    "Commands (each talks to the running Glimmet on 127.0.0.1, port --port, GLIMMET_PORT or 7777):\n"
    "  look [--device ID] [--out FILE] [--width W] [--height H] [--max-side N] [--refocus] [--json]\n"
    "                  save one JPEG frame with a good focus (swept only when needed)\n"
    "  look --all [--out DIR] [--max-side N] [--json]\n"
    "                  save one frame of every device at once\n"
    "  snap [--device ID] [--out FILE] [--width W] [--height H] [--max-side N] [--json]\n"
    "                  save one JPEG frame without refocusing\n"
    "  focus [--device ID] [--json]\n"
    "                  sweep the lens and report where it locked\n"
    "  devices [--json]              list cameras and sources with their ids\n"
    "  sources [--json]              list registered network cameras\n"
    "  add-source NAME URL [--json]  register a phone/IP camera as device net:NAME\n"
    "  remove-source NAME [--json]   forget a registered network camera\n"
    "  discover [--user U] [--password P] [--json]\n"
    "                  find ONVIF cameras on the local network and their URLs\n"
    "  watch [--device ID] --until change|still [--timeout S] [--region x,y,w,h]\n"
    "        [--threshold T] [--out FILE] [--json]\n"
    "                  wait until the picture changes or settles, then save that frame\n"
    "  doctor [--json]               check cameras, sources and tools; say how to fix each problem\n"
    "  mcp             serve the Model Context Protocol on stdin/stdout (see glimmet mcp --help)\n"
    "  mcp install [CLIENT] [--print] | mcp uninstall CLIENT\n"
    "                  add Glimmet to (or take it out of) an agent client's configuration:\n"
    "                  claude-code, claude-desktop, vscode, cursor, codex, gemini\n"
    "On this computer:\n"
    "  autostart on|off|status\n"
    "                  start Glimmet (window and tray) when you log in to the desktop\n"
    "Run `glimmet COMMAND --help` for the details of one command.\n";

namespace {

const char* const PORT_HELP =
    "  --port PORT    the control plane's port (default: GLIMMET_PORT, else 7777)\n"
    "  --help         show this help\n";

// Every command by its name.
const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table = [] {
    std::map<std::string, Command, std::less<>> all;
    for (auto family : {picture_commands, device_commands, source_commands})
      for (Command& command : family()) all.emplace(command.name, std::move(command));
    return all;
  }();
  return table;
}

}  // namespace

bool is_command(std::string_view name) { return name == "autostart" || commands().count(name) > 0; }

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The one command that works on this machine's files, not on the running Glimmet.
  if (args.at(0) == "autostart") return run_autostart(args, out, err);
  auto found = commands().find(args.at(0));
  if (found == commands().end()) {
    err << "glimmet: unknown command '" << args[0] << "'\n";
    return 2;
  }
  const CommandSyntax& syntax = found->second.syntax;
  Parsed parsed = parse(syntax, args);
  if (parsed.help) {
    out << syntax.usage << PORT_HELP;
    return 0;
  }
  if (!parsed.error.empty()) {
    err << "glimmet " << args[0] << ": " << parsed.error << " (see glimmet " << args[0] << " --help)\n";
    return 2;
  }
  auto port = command_port(parsed.value("--port"));
  if (!port) {
    err << "glimmet " << args[0] << ": --port takes a port number from 0 to 65535, got '" << *parsed.value("--port")
        << "'\n";
    return 2;
  }
  Context context{client::ApiClient(*port), parsed, out, err};
  return found->second.run(context);
}

}  // namespace glimmet::cli
