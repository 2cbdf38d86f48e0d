#pragma once
#include <string>
#include <vector>

namespace glimmet {

struct Options {
  bool headless = false;     // no window or tray, even with a display
  bool demo_camera = false;  // offer the built-in emulated camera
  bool help = false;
  bool version = false;
  // The Windows installer's step before it replaces or removes the programs
  // of this folder (`--end-running-in FOLDER`, not in the help).
  std::string end_running_in;
  std::string error;         // an option that could not be read
};

Options parse_options(const std::vector<std::string>& args);

extern const char* const USAGE;

}  // namespace glimmet
