#include <windows.h>

#include <mutex>
#include <utility>

#include "app/system.h"

namespace glimmet {
namespace {

std::function<void()>* stop_request = nullptr;
// Held by the first event for good: the exit path ends the process from that
// thread, and a second event meanwhile waits here until the process is gone.
std::mutex stopping;

BOOL WINAPI console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopping.lock();
      if (stop_request) (*stop_request)();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void tune_allocator() {}

bool has_display() { return true; }

void leave_own_console() {
  // Started from Explorer or the Start menu, the console was made for this
  // process alone: let it go, so that only the tray shows. Started from a
  // console that others share, keep it for the messages.
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

void on_stop_request(boost::asio::io_context&, std::function<void()> stop) {
  // Lives as long as the process.
  stop_request = new std::function<void()>(std::move(stop));
  ::SetConsoleCtrlHandler(console_event, TRUE);
}

}  // namespace glimmet
