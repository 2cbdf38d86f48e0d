#pragma once
// What every `glimmet` subcommand shares: its syntax (options with and
// without a value, positionals, its help text), the parsed command line, the
// streams it writes to and how it prints what the service said. Internal to
// src/cli; each family of commands is a file of its own.
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "client/api_client.h"

namespace glimmet::cli {

struct CommandSyntax {
  const char* usage;
  std::set<std::string> value_options;  // options that take a value
  std::set<std::string> flags;          // options without one
  std::size_t positionals;
};

struct Parsed {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positionals;
  bool help = false;
  std::string error;

  std::optional<std::string> value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool flag(const std::string& name) const { return flags.count(name) > 0; }
};

// Options in any order, as "--name value" or "--name=value"; "--" ends them.
Parsed parse(const CommandSyntax& syntax, const std::vector<std::string>& args);

struct Context {
  client::ApiClient api;
  const Parsed& parsed;
  std::ostream& out;
  std::ostream& err;
};

// One subcommand: its name, its syntax and what runs it (the exit status:
// 0 success, 1 the call failed, 2 the command line was wrong).
struct Command {
  const char* name;
  CommandSyntax syntax;
  int (*run)(Context& context);
};

// The families, each in its own file.
std::vector<Command> picture_commands();  // look, snap, watch
std::vector<Command> device_commands();   // devices, focus, doctor
std::vector<Command> source_commands();   // sources, add-source, remove-source, discover

// Text that came from the service (names, URLs, messages) as the terminal
// gets it: control characters escaped, never raw ESC or BEL.
std::string shown(std::string_view text);

// Writes "glimmet: MESSAGE" to `err` and returns 1.
int failed(std::ostream& err, const std::string& message);

// The system's words for the last failed write to a stream.
std::string stream_error_text();

// Left-aligned columns of cells as shown(); the last column is not padded.
void print_table(std::ostream& out, std::vector<std::vector<std::string>> rows);

// The value of option `name` as a number of pixels; `error` says why it is
// not one.
std::optional<std::uint32_t> read_size(const Parsed& p, const std::string& name, std::string& error);

}  // namespace glimmet::cli
