#pragma once
// The windowed mode: the window shell with the built-in page, the shell
// commands, the setup step (control plane, startup focus, tray, start hidden,
// close handler) and the main loop.
#include <functional>

#include "state/app.h"

namespace glimmet {

struct DesktopHooks {
  // Spawns the control plane on the runtime and returns at once.
  std::function<void()> start_control_plane;
  // Starts the one-shot startup focus and returns at once (when focusOnStart is set).
  std::function<void()> start_startup_focus;
};

// Builds the shell and runs its event loop on this thread until Quit. The exit
// status: 0 after Quit; non-zero when the shell cannot be built ("Glimmet
// failed to start: ..." on standard error) or the setup step fails.
int run_desktop(AppHandle app, DesktopHooks hooks);

}  // namespace glimmet
