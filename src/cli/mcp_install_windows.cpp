// The agent clients' files on Windows: under the user's profile (USERPROFILE)
// and roaming application data (APPDATA).
#include "cli/mcp_install.h"

namespace glimmet::cli {

System this_system() { return System::Windows; }

}  // namespace glimmet::cli
