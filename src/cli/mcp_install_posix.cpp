// The agent clients' files on Linux: under HOME, and VS Code's under
// XDG_CONFIG_HOME when it is set (as every Electron program does).
#include "cli/mcp_install.h"

namespace glimmet::cli {

System this_system() { return System::Linux; }

}  // namespace glimmet::cli
