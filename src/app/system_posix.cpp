#include <malloc.h>

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "app/system.h"

namespace glimmet {

void tune_allocator() {
  // Frames are megabytes; a malloc arena per thread would each keep its peak
  // of them. A few arenas shared by all threads keep the process small.
  mallopt(M_ARENA_MAX, 2);
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

void leave_own_console() {}

void on_stop_request(boost::asio::io_context& io, std::function<void()> stop) {
  // Lives as long as the process: the wait is never cancelled.
  auto* signals = new boost::asio::signal_set(io, SIGINT, SIGTERM);
  signals->async_wait([stop = std::move(stop)](const boost::system::error_code& ec, int) {
    if (!ec) stop();
  });
}

bool claim_desktop_run(std::uint16_t) { return true; }

int end_running_copies(const std::string&, std::ostream&, std::ostream& err) {
  err << "glimmet: ending the copies of an installed folder is a step of the Windows installer\n";
  return 1;
}

}  // namespace glimmet
