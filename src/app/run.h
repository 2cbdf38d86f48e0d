#pragma once

namespace glimmet {

// Which program started: the console program (`glimmet`, `glimmet.exe`), or
// Windows' tray program `glimmetw.exe`, which has no console and runs only
// windowed.
enum class Launch { Console, Tray };

// The whole life of the application: load settings and store, build App, start
// the control plane, then the window shell's event loop (or, headless, wait
// for SIGINT/SIGTERM). Returns the process's exit status.
int run(int argc, char** argv, Launch launch = Launch::Console);

}  // namespace glimmet
