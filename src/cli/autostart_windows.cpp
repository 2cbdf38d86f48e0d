#include <windows.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "base/os.h"
#include "base/os_windows.h"
#include "cli/autostart.h"

namespace glimmet::cli {
namespace {

const char* const USAGE =
    "Usage: glimmet autostart on|off|status\n"
    "\n"
    "  on      start Glimmet (tray and window) whenever you log in to Windows:\n"
    "          the value Glimmet of HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\n"
    "          names glimmetw.exe beside this glimmet.exe (the tray program, no console)\n"
    "  off     remove that value\n"
    "  status  say whether Glimmet starts after a login\n"
    "\n"
    "The settings are not changed.\n";

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"Glimmet";
constexpr const char* KEY_TEXT = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string utf8(const std::wstring& text) { return os::utf8_text(text); }

std::string error_text(LSTATUS status) {
  return os::error_text(std::error_code(static_cast<int>(status), std::system_category()));
}

std::wstring this_program() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return std::wstring(path.data(), n);
    path.resize(path.size() * 2);
  }
}

// What starts at login: the tray program beside this one, which opens no
// console; this program itself where there is none (a build folder without it).
std::wstring login_program() {
  std::wstring self = this_program();
  if (self.empty()) return self;
  std::filesystem::path tray = std::filesystem::path(self).parent_path() / L"glimmetw.exe";
  std::error_code ec;
  return std::filesystem::is_regular_file(tray, ec) ? tray.wstring() : self;
}

// The command the Run value of `root` holds now; nothing when there is none.
std::optional<std::wstring> registered(HKEY root = HKEY_CURRENT_USER) {
  DWORD bytes = 0;
  if (::RegGetValueW(root, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegGetValueW(root, RUN_KEY, VALUE_NAME, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(value.data());
}

}  // namespace

std::optional<std::filesystem::path> autostart_entry_path() { return std::nullopt; }

int run_autostart(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  int status = 0;
  auto chosen = autostart_action(args, USAGE, out, err, status);
  if (!chosen) return status;
  const std::string& action = *chosen;
  auto present = registered();
  if (action == "on") {
    std::wstring program = login_program();
    if (program.empty()) {
      err << "glimmet autostart: cannot tell where glimmet.exe is\n";
      return 1;
    }
    std::wstring command = L"\"" + program + L"\"";
    HKEY key = nullptr;
    LSTATUS opened = ::RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (opened != ERROR_SUCCESS) {
      err << "glimmet autostart: could not open " << KEY_TEXT << ": " << error_text(opened) << "\n";
      return 1;
    }
    LSTATUS set = ::RegSetValueExW(key, VALUE_NAME, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (set != ERROR_SUCCESS) {
      err << "glimmet autostart: could not write " << KEY_TEXT << "\\Glimmet: " << error_text(set) << "\n";
      return 1;
    }
    out << "autostart is on: Glimmet starts when you log in (" << utf8(command) << ")\n";
    return 0;
  }
  if (action == "off") {
    if (!present) {
      out << "autostart is off (it was not on)\n";
      return 0;
    }
    LSTATUS removed = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, VALUE_NAME);
    if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
      err << "glimmet autostart: could not remove " << KEY_TEXT << "\\Glimmet: " << error_text(removed) << "\n";
      return 1;
    }
    out << "autostart is off: removed " << KEY_TEXT << "\\Glimmet\n";
    return 0;
  }
  if (present)
    out << "autostart is on: " << utf8(*present) << "\n";
  else if (auto everyone = registered(HKEY_LOCAL_MACHINE))
    // Installed for everyone with "Start at login": only the uninstaller (or
    // an administrator) removes it.
    out << "autostart is on for everyone on this computer (the installer's): " << utf8(*everyone) << "\n";
  else
    out << "autostart is off\n";
  return 0;
}

}  // namespace glimmet::cli
