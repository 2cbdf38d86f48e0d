#include "app/run.h"

// glimmetw.exe, Windows' tray program: the same application as glimmet.exe,
// linked as a GUI-subsystem program, so that starting it from the Start menu
// or at login never opens a console. It runs windowed only; the commands,
// `mcp` and --headless belong to glimmet.exe.
int main(int argc, char** argv) { return glimmet::run(argc, argv, glimmet::Launch::Tray); }
