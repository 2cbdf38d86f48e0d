#pragma once
// Takes the screen's capture paths away from this test process (no session
// bus, no X display), so that "screen" answers the unsupported message
// wherever the tests run. Affects the process's environment from here on.
#include <cstdlib>

namespace glimmet::test {

inline void without_screen_capture() {
  ::unsetenv("DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent/glimmet-test-runtime", 1);
}

}  // namespace glimmet::test
