#pragma once
// `glimmet mcp`: the MCP server over stdio. Newline-delimited JSON-RPC on
// stdin and stdout; stdout carries nothing but answers, diagnostics go to stderr.
#include <iosfwd>
#include <string>
#include <vector>

#include "mcp/server.h"

namespace glimmet::mcp {

// Answers every line of `in` on `out` until `in` ends (0), or until a write
// to `out` fails (1, with the system's reason in one line on standard error).
int serve_stdio(const Server& server, std::istream& in, std::ostream& out);

// The command: args[0] is "mcp", then --port PORT or --help.
int run_stdio_command(const std::vector<std::string>& args);

}  // namespace glimmet::mcp
