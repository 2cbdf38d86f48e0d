// Where the agent clients keep their files on Windows: under the user's
// profile (USERPROFILE) and roaming application data (APPDATA).
#include "base/os.h"
#include "cli/mcp_install.h"

namespace glimmet::cli {
namespace {

std::filesystem::path absolute_variable(const char* name) {
  auto value = os::env_path(name);
  return value && value->is_absolute() ? *value : std::filesystem::path();
}

}  // namespace

ClientEnvironment this_environment() {
  return ClientEnvironment{System::Windows, absolute_variable("USERPROFILE"), absolute_variable("APPDATA"), {},
                           absolute_variable("CODEX_HOME")};
}

}  // namespace glimmet::cli
