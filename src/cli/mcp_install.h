#pragma once
// `glimmet mcp install [CLIENT] [--print]` and `glimmet mcp uninstall CLIENT`:
// Glimmet's MCP server (this `glimmet`, argument `mcp`) added to an agent
// client's own configuration file, or taken out of it, every other server and
// setting left as it was (config_edit.h). Claude Code is told through its own
// `claude mcp add` when `claude` is on the search path.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glimmet::cli {

enum class System { Linux, Windows, MacOS };

// Where the clients keep their files follows from these (empty: not set).
struct ClientEnvironment {
  System system = System::Linux;
  std::filesystem::path home;             // HOME; USERPROFILE on Windows
  std::filesystem::path appdata;          // APPDATA (Windows)
  std::filesystem::path xdg_config_home;  // XDG_CONFIG_HOME (Linux), when absolute
  std::filesystem::path codex_home;       // CODEX_HOME
};

// The system this program was built for (one implementation per system).
System this_system();

// This process's system and variables.
ClientEnvironment this_environment();

// The clients by the names the command takes, in the order it lists them:
// claude-code, claude-desktop, vscode, cursor, codex, gemini.
const std::vector<std::string>& mcp_client_names();

// The client's configuration file on that system; the sentence that says why
// there is none (a client not made for the system, a variable not set).
Result<std::filesystem::path> mcp_client_file(std::string_view client, const ClientEnvironment& env);

// args[0] is "mcp", args[1] "install" or "uninstall". Exit status: 0 done
// (or nothing to do), 1 a file could not be read, changed or written, 2 the
// command line was wrong.
int run_mcp_install(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace glimmet::cli
