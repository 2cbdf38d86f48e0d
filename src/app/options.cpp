#include "app/options.h"

namespace glimmet {

const char* const USAGE =
    "Usage: glimmet [--headless] [--demo-camera]\n"
    "       glimmet COMMAND [options]   (client commands, see glimmet --help)\n"
    "\n"
    "Glimmet gives an AI agent eyes: it owns this computer's cameras and hands out\n"
    "single JPEG frames over a local HTTP API on 127.0.0.1 (port 7777, or GLIMMET_PORT).\n"
    "\n"
    "Options:\n"
    "  --headless      run without window and tray (also the case without a display)\n"
    "  --demo-camera   offer a built-in emulated camera (for machines without one)\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "\n"
    "Environment:\n"
    "  GLIMMET_PORT    control-plane port (default 7777)\n"
    "  XDG_CONFIG_HOME where settings.json and state.json live (under glimmet/)\n";

Options parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--end-running-in" && args.size() == 2 && i == 0) {
      o.end_running_in = args[++i];
      if (o.end_running_in.empty()) o.error = "--end-running-in needs a folder";
    } else if (a == "--headless") o.headless = true;
    else if (a == "--demo-camera") o.demo_camera = true;
    else if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") o.version = true;
    else if (o.error.empty()) o.error = "unknown option '" + a + "'";
  }
  return o;
}

}  // namespace glimmet
