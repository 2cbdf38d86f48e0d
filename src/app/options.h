#pragma once
#include <string>
#include <vector>

namespace glimmet {

struct Options {
  bool headless = false;     // no window or tray, even with a display
  bool demo_camera = false;  // offer the built-in emulated camera
  bool help = false;
  bool version = false;
  std::string error;         // an option that could not be read
};

Options parse_options(const std::vector<std::string>& args);

extern const char* const USAGE;

}  // namespace glimmet
