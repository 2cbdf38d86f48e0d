#pragma once

namespace glimmet {

// The whole life of the application: load settings and store, build App, start
// the control plane, then the window shell's event loop (or, headless, wait
// for SIGINT/SIGTERM). Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace glimmet
