#pragma once
// The `glimmet` subcommands an agent runs: look, snap, focus, devices, sources,
// add-source, remove-source. Each talks to the running Glimmet over its HTTP
// API, like any other client, and prints for a person or a script.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimmet::cli {

// True when `name` is one of the subcommands above.
bool is_command(std::string_view name);

// Runs one subcommand: args[0] is its name, the rest its options. Writes the
// answer to `out` and at most one failure line to `err`; returns the exit
// status (0 success, 1 the call failed, 2 the command line was wrong).
int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The commands section of `glimmet --help`.
extern const char* const COMMANDS_HELP;


}  // namespace glimmet::cli
