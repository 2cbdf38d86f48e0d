#include "mcp/stdio_server.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>

#include "base/port.h"
#include "client/backend.h"
#include "client/run_to_end.h"

namespace glimmet::mcp {

namespace {

const char* const USAGE =
    "Usage: glimmet mcp [--port PORT]\n"
    "       glimmet mcp install [CLIENT] [--print]\n"
    "       glimmet mcp uninstall CLIENT\n"
    "\n"
    "Serves the Model Context Protocol on stdin/stdout (newline-delimited JSON-RPC)\n"
    "for AI agents: tools look, snap, look_all, watch, focus, doctor, list_devices,\n"
    "list_sources, add_source, remove_source, discover, answered by the running\n"
    "Glimmet's control plane. An MCP client starts it itself: `glimmet mcp install\n"
    "CLIENT` adds it to the client's configuration (claude-code, claude-desktop,\n"
    "vscode, cursor, codex, gemini); see glimmet mcp install --help.\n"
    "The same server is offered over HTTP at http://127.0.0.1:7777/mcp.\n"
    "\n"
    "Options:\n"
    "  --port PORT    the control plane's port (default: GLIMMET_PORT, else 7777)\n"
    "  --help         show this help\n";

}  // namespace

int serve_stdio(const Server& server, std::istream& in, std::ostream& out) {
  // Notifications may come from another thread; each line is written whole,
  // and all of a message's notifications before its answer.
  std::mutex writing;
  std::string write_failure;  // guarded by `writing`: the first failed write's reason
  auto write_line = [&](const std::string& line) {
    std::lock_guard lock(writing);
    if (!write_failure.empty()) return;
    errno = 0;
    out << line << '\n';
    out.flush();
    if (!out) write_failure = errno != 0 ? std::strerror(errno) : "the write failed";
  };
  // A client that can no longer be answered is gone: the server ends.
  auto failed_write = [&] {
    std::lock_guard lock(writing);
    return write_failure;
  };
  Notify notify = [&write_line](const Json& message) {
    write_line(message.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (auto answer = client::run_to_end(server.handle_text(line, notify))) write_line(*answer);
    if (std::string why = failed_write(); !why.empty()) {
      std::cerr << "glimmet mcp: could not write to standard output: " << why << "\n";
      return 1;
    }
  }
  return 0;
}

int run_stdio_command(const std::vector<std::string>& args) {
  std::optional<std::string> port_text;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      return 0;
    }
    if (arg == "--port" && i + 1 < args.size()) {
      port_text = args[++i];
    } else if (arg.starts_with("--port=")) {
      port_text = arg.substr(7);
    } else {
      std::cerr << "glimmet mcp: unknown option '" << arg << "' (see glimmet mcp --help)\n";
      return 2;
    }
  }
  auto port = command_port(port_text);
  if (!port) {
    std::cerr << "glimmet mcp: --port takes a port number from 0 to 65535, got '" << *port_text << "'\n";
    return 2;
  }
  // The port is fixed for the life of the server; a Glimmet started later on
  // it is found at the next tool call.
  client::HttpBackend backend(*port);
  // This process runs as the user who configured the client: it may write
  // the pictures it is asked to save.
  Server server(backend, ToolOptions{.save_pictures = true});
  return serve_stdio(server, std::cin, std::cout);
}

}  // namespace glimmet::mcp
