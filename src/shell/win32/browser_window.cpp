#include "shell/win32/browser_window.h"

#include <windows.h>
#include <shellapi.h>

#include <system_error>
#include <vector>

#include "base/os.h"
#include "base/os_windows.h"

namespace glimmet::shell {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* EDGE_APP_PATH = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

std::optional<fs::path> registered_edge(HKEY root) {
  DWORD bytes = 0;
  if (::RegGetValueW(root, EDGE_APP_PATH, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return std::nullopt;
  std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegGetValueW(root, EDGE_APP_PATH, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  fs::path path(value.data());
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

using os::last_error_text;

std::wstring wide(const std::string& text) { return os::wide_text(text); }

}  // namespace

std::optional<fs::path> find_edge() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
    if (auto path = registered_edge(root)) return path;
  for (const char* folder : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    auto base = os::env_path(folder);
    if (!base || base->empty()) continue;
    fs::path path = *base / "Microsoft" / "Edge" / "Application" / "msedge.exe";
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

Status open_page_window(const std::string& url) {
  std::wstring address = wide(url);
  if (auto edge = find_edge()) {
    // Edge is not a child of Glimmet: it hands the window to the Edge already
    // running, or stays as the user's browser after Glimmet ends. It gets no
    // handle of ours.
    std::wstring command = L"\"" + edge->wstring() + L"\" --app=" + address;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(edge->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
      return {};
    }
  }
  auto opened = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened > 32) return {};
  return fail("could not open " + url + " in a browser: " + last_error_text());
}

}  // namespace glimmet::shell
