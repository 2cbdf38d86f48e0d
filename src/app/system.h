#pragma once
// What a run needs of the system it runs on, one file per system
// (system_posix.cpp, system_windows.cpp).
#include <boost/asio/io_context.hpp>
#include <functional>

namespace glimmet {

// Keeps the allocator from holding on to memory per thread where it would.
void tune_allocator();

// True when a desktop can show windows: DISPLAY or WAYLAND_DISPLAY on Linux,
// always on Windows.
bool has_display();

// A windowed run: on Windows, gives up a console window that was opened for
// this process alone (Glimmet is a console program, for its commands and
// `glimmet mcp`). Nothing on Linux.
void leave_own_console();

// Calls `stop` once when the user or the system asks the process to end:
// SIGINT or SIGTERM on Linux (delivered on `io`); Ctrl+C, Ctrl+Break, the
// console window closing, logoff or shutdown on Windows (on the system's own
// thread). `stop` does not return.
void on_stop_request(boost::asio::io_context& io, std::function<void()> stop);

}  // namespace glimmet
