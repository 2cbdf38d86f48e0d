#include "cli/mcp_install.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "base/os.h"
#include "base/run_program.h"
#include "base/spawn.h"
#include "cli/config_edit.h"

namespace glimmet::cli {
namespace {

namespace fs = std::filesystem;

const char* const USAGE =
    "Usage: glimmet mcp install [CLIENT] [--print]\n"
    "       glimmet mcp uninstall CLIENT\n"
    "\n"
    "Adds Glimmet's MCP server (this glimmet, with the argument mcp) to an agent\n"
    "client's configuration file, keeping every other server and setting in it:\n"
    "  claude-code     ~/.claude.json, through `claude mcp add --scope user` when\n"
    "                  claude is on the search path\n"
    "  claude-desktop  %APPDATA%\\Claude\\claude_desktop_config.json on Windows\n"
    "                  (~/Library/Application Support/Claude/ on macOS; there is\n"
    "                  no Claude Desktop for Linux)\n"
    "  vscode          the user's mcp.json: ~/.config/Code/User/ on Linux,\n"
    "                  %APPDATA%\\Code\\User\\ on Windows\n"
    "  cursor          ~/.cursor/mcp.json\n"
    "  codex           ~/.codex/config.toml ($CODEX_HOME/config.toml when set)\n"
    "  gemini          ~/.gemini/settings.json\n"
    "Without CLIENT, lists the clients found on this computer and what install\n"
    "would change. A file its client could not read is left alone, and so is\n"
    "everything in it but Glimmet's entry; uninstall removes that entry alone.\n"
    "Restart the client afterwards.\n"
    "\n"
    "Options:\n"
    "  --print   show what install would write, and where, without writing it\n"
    "  --help    show this help\n";

enum class Format { Json, Jsonc, Toml };

struct Client {
  const char* id;
  const char* name;
  Format format;
  const char* servers_key;  // the JSON member, or the TOML table, that holds the servers
  bool typed;               // its entries say "type": "stdio"
  const char* program;      // its command on the search path, a sign it is installed
  const char* restart;      // what the user does for the client to see the change
};

// Formats as each client reads its file: VS Code, Cursor and Gemini CLI take
// comments in theirs; Claude's files are plain JSON.
const Client CLIENTS[] = {
    {"claude-code", "Claude Code", Format::Json, "mcpServers", true, "claude",
     "Start a new Claude Code session to use it (/mcp lists it)."},
    {"claude-desktop", "Claude Desktop", Format::Json, "mcpServers", false, nullptr,
     "Quit Claude Desktop (from its tray icon) and open it again to use it."},
    {"vscode", "VS Code", Format::Jsonc, "servers", true, "code",
     "Reload the VS Code window to use it in agent mode."},
    {"cursor", "Cursor", Format::Jsonc, "mcpServers", false, "cursor", "Restart Cursor to use it."},
    {"codex", "Codex", Format::Toml, "mcp_servers", false, "codex", "Start a new Codex session to use it."},
    {"gemini", "Gemini CLI", Format::Jsonc, "mcpServers", false, "gemini",
     "Start Gemini CLI again to use it (/mcp lists it)."},
};

const std::string NAME = "glimmet";

const Client* find_client(std::string_view id) {
  for (const Client& c : CLIENTS)
    if (id == c.id) return &c;
  return nullptr;
}

std::string shown(const fs::path& path) { return os::path_text(path); }

// A path for a command line a person may paste: quoted when it needs it.
std::string shell_word(const std::string& text) {
  if (text.find_first_of(" \t\"'$&()|;<>*?`\\") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || (c == '\\' && fs::path::preferred_separator != '\\')) quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t from = 0;
  while (from < text.size() && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  return text.substr(from);
}

// The file's text; nothing when there is no file.
Result<std::optional<std::string>> read_text(const fs::path& file) {
  std::error_code ec;
  auto status = fs::status(file, ec);
  if (!fs::exists(status)) return std::optional<std::string>();
  if (!fs::is_regular_file(status)) return fail(shown(file) + " is not a regular file");
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return fail("could not read " + shown(file));
  return std::optional<std::string>(text.str());
}

// Writes the file in one step, making its folder when there is none; a new
// file is private to the user, an existing one keeps its mode.
Status write_text(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail("could not create " + shown(file.parent_path()) + ": " + os::error_text(ec));
  if (auto written = os::replace_file(file, text, os::FileMode::keep_or(0600)); !written)
    return fail("could not write " + shown(file) + ": " + written.error());
  return {};
}

// What installing or uninstalling would make of the client's file.
struct Change {
  fs::path file;
  bool existed = false;
  Edit edit;
};

Result<Change> change_of(const Client& client, const fs::path& file, const ServerEntry& entry, bool install) {
  auto text = read_text(file);
  if (!text) return fail(text.error());
  std::string before = text->value_or("");
  Result<Edit> edit = client.format == Format::Toml
                          ? (install ? toml_install(before, client.servers_key, NAME, entry)
                                     : toml_uninstall(before, client.servers_key, NAME))
                          : (install ? json_install(before, client.format == Format::Jsonc, client.servers_key, NAME, entry)
                                     : json_uninstall(before, client.format == Format::Jsonc, client.servers_key, NAME));
  if (!edit) return fail(shown(file) + " " + edit.error());
  return Change{file, text->has_value(), std::move(*edit)};
}

// The snippet install writes, as the client's file holds it.
std::string snippet(const Client& client, const ServerEntry& entry) {
  if (client.format == Format::Toml) return toml_table(client.servers_key, NAME, entry);
  nlohmann::ordered_json document = {{client.servers_key, {{NAME, json_entry(entry)}}}};
  return document.dump(2) + "\n";
}

ServerEntry entry_for(const Client& client, const fs::path& glimmet) {
  return ServerEntry{os::path_text(glimmet), {"mcp"}, client.typed};
}

// Claude Code changed through its own command, which knows where and how it keeps its servers.
std::vector<std::string> claude_add(const ServerEntry& entry) {
  return {"mcp", "add", "--scope", "user", NAME, "--", entry.command, "mcp"};
}
const std::vector<std::string> CLAUDE_REMOVE = {"mcp", "remove", "--scope", "user", NAME};

std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) {
    line += ' ';
    line += shell_word(a);
  }
  return line;
}

Status run_claude(const fs::path& claude, const std::vector<std::string>& args) {
  auto run = run_program(os::path_text(claude), args, std::chrono::seconds(60));
  if (!run) return fail("could not run " + shown(claude) + ": " + run.error());
  if (run->status == 0) return {};
  std::string said = trimmed(run->err.empty() ? run->out : run->err);
  return fail(command_line("claude", args) +
              (run->status < 0 ? " did not finish within 60 seconds" : " failed (exit status " + std::to_string(run->status) + ")") +
              (said.empty() ? "" : ": " + said));
}

// Glimmet's entry in Claude Code's user configuration as it stands: nothing
// when there is none (or the file cannot be read, which claude then reports).
std::optional<nlohmann::json> claude_entry(const fs::path& file) {
  auto text = read_text(file);
  if (!text || !*text) return std::nullopt;
  auto document = nlohmann::json::parse(**text, nullptr, false);
  if (!document.is_object() || !document.contains("mcpServers") || !document["mcpServers"].is_object() ||
      !document["mcpServers"].contains(NAME))
    return std::nullopt;
  return document["mcpServers"][NAME];
}

bool same_command(const nlohmann::json& existing, const ServerEntry& entry) {
  return existing.is_object() && existing.value("command", nlohmann::json()) == entry.command &&
         existing.value("args", nlohmann::json()) == nlohmann::json(entry.args);
}

// A sign that the client is there for this user: its file, its own folder
// (Claude Code keeps its file in the home folder, the rest in ~/.claude), or
// its command on the search path; empty when there is none.
std::string found_sign(const Client& client, const fs::path& file) {
  std::error_code ec;
  if (fs::exists(file, ec)) return shown(file);
  fs::path folder = std::string(client.id) == "claude-code" ? file.parent_path() / ".claude" : file.parent_path();
  if (fs::is_directory(folder, ec)) return shown(folder);
  if (client.program)
    if (auto program = find_program(client.program)) return shown(*program);
  return "";
}

// One line of the listing: what install would do for the client.
std::string plan_line(const Client& client, const ClientEnvironment& env, const ServerEntry& entry) {
  auto file = mcp_client_file(client.id, env);
  if (!file) return file.error();
  std::string sign = found_sign(client, *file);
  if (sign.empty()) return "not found on this computer (install would create " + shown(*file) + ")";
  if (std::string(client.id) == "claude-code")
    if (auto claude = find_program("claude")) {
      auto existing = claude_entry(*file);
      if (existing && same_command(*existing, entry)) return "already starts Glimmet (" + shown(*file) + ")";
      return "would run " + command_line("claude", claude_add(entry));
    }
  auto install = change_of(client, *file, entry, true);
  if (!install) return install.error() + ": install would leave it alone";
  if (!install->edit.changed) return "already starts Glimmet (" + shown(*file) + ")";
  auto uninstall = change_of(client, *file, entry, false);
  bool present = uninstall && uninstall->edit.changed;
  return (present ? "would update Glimmet's entry in " : install->existed ? "would add Glimmet to " : "would create ") +
         shown(*file);
}

int list_clients(const ClientEnvironment& env, const fs::path& glimmet, std::ostream& out) {
  out << "Agent clients on this computer (glimmet mcp install CLIENT sets one up; --print shows what it writes):\n";
  for (const Client& client : CLIENTS) {
    std::string id = client.id;
    // A client not made for this system has a sentence of its own.
    std::string plan = plan_line(client, env, entry_for(client, glimmet));
    out << "  " << id << std::string(id.size() < 16 ? 16 - id.size() : 1, ' ')
        << (plan.starts_with(client.name) ? plan : client.name + std::string(": ") + plan) << "\n";
  }
  return 0;
}

int install(const Client& client, const fs::path& file, const ServerEntry& entry, std::ostream& out, std::ostream& err) {
  if (std::string(client.id) == "claude-code")
    if (auto claude = find_program("claude")) {
      auto existing = claude_entry(file);
      if (existing && same_command(*existing, entry)) {
        out << "Claude Code already starts Glimmet (" << shown(file) << "); nothing changed.\n";
        return 0;
      }
      Status done = existing ? run_claude(*claude, CLAUDE_REMOVE) : Status{};
      if (done) done = run_claude(*claude, claude_add(entry));
      if (!done) {
        err << "glimmet mcp install: " << done.error() << "\n";
        return 1;
      }
      out << "Glimmet added to Claude Code (" << command_line("claude", claude_add(entry)) << ").\n"
          << client.restart << "\n";
      return 0;
    }
  auto change = change_of(client, file, entry, true);
  if (!change) {
    err << "glimmet mcp install: " << change.error() << "; nothing was changed\n";
    return 1;
  }
  if (!change->edit.changed) {
    out << client.name << " already starts Glimmet (" << shown(file) << "); nothing changed.\n";
    return 0;
  }
  if (auto written = write_text(file, change->edit.text); !written) {
    err << "glimmet mcp install: " << written.error() << "\n";
    return 1;
  }
  out << "Glimmet added to " << client.name << ": " << shown(file) << " now starts " << shell_word(entry.command)
      << " mcp.\n"
      << client.restart << "\n";
  return 0;
}

int uninstall(const Client& client, const fs::path& file, const ServerEntry& entry, std::ostream& out,
              std::ostream& err) {
  if (std::string(client.id) == "claude-code")
    if (auto claude = find_program("claude")) {
      if (!claude_entry(file)) {
        out << "Claude Code does not start Glimmet (" << shown(file) << "); nothing changed.\n";
        return 0;
      }
      if (auto done = run_claude(*claude, CLAUDE_REMOVE); !done) {
        err << "glimmet mcp uninstall: " << done.error() << "\n";
        return 1;
      }
      out << "Glimmet removed from Claude Code (" << command_line("claude", CLAUDE_REMOVE) << ").\n";
      return 0;
    }
  auto change = change_of(client, file, entry, false);
  if (!change) {
    err << "glimmet mcp uninstall: " << change.error() << "; nothing was changed\n";
    return 1;
  }
  if (!change->edit.changed) {
    out << client.name << " does not start Glimmet (" << shown(file) << "); nothing changed.\n";
    return 0;
  }
  if (auto written = write_text(file, change->edit.text); !written) {
    err << "glimmet mcp uninstall: " << written.error() << "\n";
    return 1;
  }
  out << "Glimmet removed from " << client.name << " (" << shown(file) << ").\n";
  return 0;
}

void print(const Client& client, const fs::path& file, const ServerEntry& entry, std::ostream& out) {
  if (std::string(client.id) == "claude-code") {
    out << "# " << client.name << ": run\n" << command_line("claude", claude_add(entry)) << "\n# or add to " << shown(file)
        << ":\n";
  } else {
    out << "# " << client.name << ": add to " << shown(file) << "\n";
  }
  out << snippet(client, entry);
}

}  // namespace

ClientEnvironment this_environment() {
  // Relative values are ignored, as the clients themselves ignore them.
  auto absolute = [](const char* name) {
    auto value = os::env_path(name);
    return value && value->is_absolute() ? *value : fs::path();
  };
  // Under Wine the Linux variables pass through: a Windows program reads the Windows ones only.
  if (this_system() == System::Windows)
    return ClientEnvironment{System::Windows, absolute("USERPROFILE"), absolute("APPDATA"), {}, absolute("CODEX_HOME")};
  return ClientEnvironment{this_system(), absolute("HOME"), {}, absolute("XDG_CONFIG_HOME"), absolute("CODEX_HOME")};
}

const std::vector<std::string>& mcp_client_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const Client& c : CLIENTS) all.push_back(c.id);
    return all;
  }();
  return names;
}

Result<fs::path> mcp_client_file(std::string_view id, const ClientEnvironment& env) {
  const Client* client = find_client(id);
  if (!client) return fail("unknown client '" + std::string(id) + "'");
  bool windows = env.system == System::Windows, mac = env.system == System::MacOS;
  if (env.home.empty())
    return fail(std::string("cannot tell where your home folder is: set ") + (windows ? "USERPROFILE" : "HOME"));
  auto appdata = [&]() -> Result<fs::path> {
    if (env.appdata.empty()) return fail(std::string("cannot tell where your application data is: set APPDATA"));
    return env.appdata;
  };
  const fs::path mac_support = env.home / "Library" / "Application Support";
  if (id == "claude-code") return env.home / ".claude.json";
  if (id == "claude-desktop") {
    if (mac) return mac_support / "Claude" / "claude_desktop_config.json";
    if (!windows) return fail(std::string("Claude Desktop is made for Windows and macOS; there is none for Linux"));
    auto base = appdata();
    if (!base) return fail(base.error());
    return *base / "Claude" / "claude_desktop_config.json";
  }
  if (id == "vscode") {
    if (mac) return mac_support / "Code" / "User" / "mcp.json";
    if (windows) {
      auto base = appdata();
      if (!base) return fail(base.error());
      return *base / "Code" / "User" / "mcp.json";
    }
    return (env.xdg_config_home.empty() ? env.home / ".config" : env.xdg_config_home) / "Code" / "User" / "mcp.json";
  }
  if (id == "cursor") return env.home / ".cursor" / "mcp.json";
  if (id == "codex") return (env.codex_home.empty() ? env.home / ".codex" : env.codex_home) / "config.toml";
  return env.home / ".gemini" / "settings.json";
}

int run_mcp_install(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string& action = args.at(1);
  std::string command = "glimmet mcp " + action;
  std::optional<std::string> chosen;
  bool print_only = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      out << USAGE;
      return 0;
    }
    if (arg == "--print" && action == "install") {
      print_only = true;
    } else if (!arg.starts_with("-") && !chosen) {
      chosen = arg;
    } else {
      err << command << ": unexpected '" << arg << "' (see glimmet mcp install --help)\n";
      return 2;
    }
  }
  if (!chosen && (action == "uninstall" || print_only)) {
    err << command << ": name the client (one of claude-code, claude-desktop, vscode, cursor, codex, gemini)\n";
    return 2;
  }
  const Client* client = chosen ? find_client(*chosen) : nullptr;
  if (chosen && !client) {
    err << command << ": unknown client '" << *chosen
        << "' (one of claude-code, claude-desktop, vscode, cursor, codex, gemini)\n";
    return 2;
  }
  auto glimmet = os::executable_path();
  if (!glimmet) {
    err << command << ": cannot tell where this glimmet is: " << glimmet.error() << "\n";
    return 1;
  }
  ClientEnvironment env = this_environment();
  if (!client) return list_clients(env, *glimmet, out);
  auto file = mcp_client_file(client->id, env);
  if (!file) {
    err << command << ": " << file.error() << "\n";
    return 1;
  }
  ServerEntry entry = entry_for(*client, *glimmet);
  if (print_only) {
    print(*client, *file, entry, out);
    return 0;
  }
  return action == "install" ? install(*client, *file, entry, out, err) : uninstall(*client, *file, entry, out, err);
}

}  // namespace glimmet::cli
