#pragma once
// What a run needs of the system it runs on, one file per system
// (system_posix.cpp, system_windows.cpp).
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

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
// console window closing, logoff or shutdown on Windows, or another program
// setting the event Local\GlimmetQuit-PID (PID this process's id: how the
// installer asks a running Glimmet to quit before it replaces its files), on
// the system's own thread. `stop` does not return.
void on_stop_request(boost::asio::io_context& io, std::function<void()> stop);

// Whether this windowed run goes on. Windows: one tray per user session and
// control-plane port; true for the first, which holds the claim until it
// ends; false when another one runs, which has then been asked to open its
// window (the caller ends with status 0). Linux: always true.
bool claim_desktop_run(std::uint16_t port);

// The installer's step before it replaces or removes the programs in
// `folder` (Windows): every Glimmet running from there is asked to quit
// (the event above), given `QUIT_BOUND` to end, then ended. One line per
// program on `out`, problems on `err`. Exit status: 0 none was running,
// 10 the tray program was among those ended (an upgrade starts it again),
// 11 others were ended, 1 one of them could not be ended. Linux: 1, with
// the message that it is for Windows installs.
inline constexpr int NONE_RUNNING = 0, TRAY_ENDED = 10, OTHERS_ENDED = 11;
int end_running_copies(const std::string& folder, std::ostream& out, std::ostream& err);

}  // namespace glimmet
