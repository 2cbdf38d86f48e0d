#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "shell/window_shell.h"

namespace glimmet::shell {
namespace {

constexpr const char* MODULE_NAME = "glimmet-gtk.so";

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace

Result<std::unique_ptr<WindowShell>> load_desktop_shell() {
  std::filesystem::path dir = executable_dir();
  std::array<std::filesystem::path, 2> places = {dir / MODULE_NAME, dir / ".." / "lib" / "glimmet" / MODULE_NAME};
  // Packaged, the module comes in its own package (the binary alone serves headless).
  std::string why = "the window module " + std::string(MODULE_NAME) + " is not installed beside " + dir.string() +
                    " or in " + (dir.parent_path() / "lib" / "glimmet").string() +
                    " (install the glimmet-desktop package, or run glimmet --headless)";
  for (const auto& place : places) {
    std::error_code ec;
    if (!std::filesystem::exists(place, ec)) continue;
    // Never closed: the shell's code runs until the process ends.
    void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(std::string("load the window module: ") + dlerror());
    auto factory = reinterpret_cast<ShellFactory>(dlsym(module, SHELL_FACTORY_SYMBOL));
    if (!factory) return fail(std::string("load the window module: ") + dlerror());
    return std::unique_ptr<WindowShell>(factory());
  }
  return fail(why);
}

}  // namespace glimmet::shell
