// Where the agent clients keep their files on Linux: under HOME, and VS Code
// under XDG_CONFIG_HOME when it is set (as every Electron program does).
#include "base/os.h"
#include "cli/mcp_install.h"

namespace glimmet::cli {
namespace {

// Relative values are ignored, as the clients themselves ignore them.
std::filesystem::path absolute_variable(const char* name) {
  auto value = os::env_path(name);
  return value && value->is_absolute() ? *value : std::filesystem::path();
}

}  // namespace

ClientEnvironment this_environment() {
  return ClientEnvironment{System::Linux, absolute_variable("HOME"), {}, absolute_variable("XDG_CONFIG_HOME"),
                           absolute_variable("CODEX_HOME")};
}

}  // namespace glimmet::cli
