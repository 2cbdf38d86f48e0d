#pragma once
// Glimmet's entry merged into, or taken out of, the text of an agent client's
// configuration file. Every other byte stays as it was where the format
// allows: an edit touches Glimmet's entry alone (and, when there was none,
// adds the member or table that holds it in the file's own indentation and
// line ends). Each edit is checked by reading the result back: the entry is
// as asked and everything else reads as before, or the edit fails. Pure
// functions from text to text; the command reads and writes the files.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace glimmet::cli {

// How a client starts Glimmet.
struct ServerEntry {
  std::string command;            // the absolute path of glimmet
  std::vector<std::string> args;  // {"mcp"}
  bool typed = false;             // with "type": "stdio" (VS Code's form, and Claude Code's own)
};

// The new text, and whether it differs from the old (false: the entry was
// already as asked or, when removing, not there).
struct Edit {
  std::string text;
  bool changed = false;
};

// The entry as a JSON object: {"type": "stdio"} when typed, "command", "args".
nlohmann::ordered_json json_entry(const ServerEntry& entry);

// A JSON configuration whose top-level object holds the object `servers_key`
// (mcpServers, servers), whose member `name` is Glimmet's entry. With
// `comments`, // and /* */ comments are read (and kept), as the client does.
// An entry already there keeps its other members (env, disabled, ...).
// Fails with what is wrong, worded to follow the file's name: "is not valid
// JSON (parse error at line 3, column 5: ...)".
Result<Edit> json_install(std::string_view text, bool comments, const std::string& servers_key,
                          const std::string& name, const ServerEntry& entry);
Result<Edit> json_uninstall(std::string_view text, bool comments, const std::string& servers_key,
                            const std::string& name);

// A TOML configuration (Codex's) whose table [`table`.`name`] is Glimmet's
// entry. Installing sets its command and args, keeping its other keys and
// sub-tables, or appends the table; uninstalling removes the table and its
// sub-tables. An entry written as dotted keys or an inline table is refused.
Result<Edit> toml_install(std::string_view text, const std::string& table, const std::string& name,
                          const ServerEntry& entry);
Result<Edit> toml_uninstall(std::string_view text, const std::string& table, const std::string& name);

// The table as install appends it: "[mcp_servers.glimmet]\ncommand = ...\nargs = [...]\n".
std::string toml_table(const std::string& table, const std::string& name, const ServerEntry& entry,
                       std::string_view newline = "\n");

}  // namespace glimmet::cli
