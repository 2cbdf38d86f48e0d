#include "cli/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string_view>

namespace glimmet::cli {
namespace {

const char* const USAGE =
    "Usage: glimmet autostart on|off|status\n"
    "\n"
    "  on      start Glimmet (window and tray) whenever you log in to the desktop:\n"
    "          writes the autostart entry glimmet.desktop in $XDG_CONFIG_HOME/autostart\n"
    "          (else ~/.config/autostart)\n"
    "  off     remove that entry\n"
    "  status  say whether Glimmet starts after a login\n"
    "\n"
    "The settings are not changed. On a machine without a desktop, run Glimmet as a\n"
    "user service instead: systemctl --user enable --now glimmet\n";

const char* const ENTRY =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Glimmet\n"
    "Comment=Starts Glimmet and its tray icon after login\n"
    "Exec=glimmet\n"
    "Icon=glimmet\n"
    "Terminal=false\n"
    "X-GNOME-Autostart-enabled=true\n";

std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// An entry the desktop skips: "Hidden=true" or GNOME's "X-GNOME-Autostart-enabled=false"
// in its [Desktop Entry] group (what desktop settings tools write to turn one off).
bool entry_disabled(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    std::string text = trim(line);
    if (text.starts_with("[")) {
      in_entry = text == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(std::string_view(text).substr(0, eq));
    std::string value = trim(std::string_view(text).substr(eq + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) return true;
  }
  return false;
}

// Written to a private temporary file beside the entry, then renamed over it:
// a desktop reading the folder sees the old entry or the whole new one.
std::optional<std::string> write_entry(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return "could not create " + path.parent_path().string() + ": " + ec.message();
  std::string temp = (path.parent_path() / ".glimmet.desktop.XXXXXX").string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return "could not write " + path.string() + ": " + std::strerror(errno);
  auto failed = [&](int err) -> std::optional<std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return "could not write " + path.string() + ": " + std::strerror(err);
  };
  std::string_view left = ENTRY;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) return failed(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return "could not write " + path.string() + ": " + std::strerror(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return "could not write " + path.string() + ": " + std::strerror(err);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() {
  std::filesystem::path base;
  if (auto xdg = absolute_env("XDG_CONFIG_HOME"))
    base = *xdg;
  else if (auto home = absolute_env("HOME"))
    base = std::filesystem::path(*home) / ".config";
  else
    return std::nullopt;
  return base / "autostart" / "glimmet.desktop";
}

int run_autostart(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto chosen = autostart_action(args, USAGE, out, err, status);
  if (!chosen) return status;
  const std::string& action = *chosen;
  auto path = autostart_entry_path();
  if (!path) {
    err << "glimmet autostart: cannot tell where the autostart folder is: set HOME (or XDG_CONFIG_HOME) to an "
           "absolute path\n";
    return 1;
  }
  std::error_code ec;
  bool present = std::filesystem::exists(*path, ec);
  if (action == "on") {
    if (auto failure = write_entry(*path)) {
      err << "glimmet autostart: " << *failure << "\n";
      return 1;
    }
    out << "autostart is on: Glimmet starts when you log in (" << path->string() << ")\n";
    return 0;
  }
  if (action == "off") {
    if (!present) {
      out << "autostart is off (it was not on)\n";
      return 0;
    }
    if (!std::filesystem::remove(*path, ec) && ec) {
      err << "glimmet autostart: could not remove " << path->string() << ": " << ec.message() << "\n";
      return 1;
    }
    out << "autostart is off: removed " << path->string() << "\n";
    return 0;
  }
  if (!present)
    out << "autostart is off\n";
  else if (entry_disabled(*path))
    out << "autostart is off: " << path->string() << " is turned off in the desktop's settings\n";
  else
    out << "autostart is on: " << path->string() << "\n";
  return 0;
}

}  // namespace glimmet::cli
