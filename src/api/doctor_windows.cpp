#include <windows.h>

#include <optional>
#include <string>

#include "api/doctor_system.h"
#include "base/os.h"

namespace glimmet::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `program`.exe in a folder of PATH.
std::optional<fs::path> on_path(const std::wstring& program) {
  auto path = os::env_path("PATH");
  if (!path) return std::nullopt;
  std::wstring dirs = path->wstring();
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(L';', start);
    if (end == std::wstring::npos) end = dirs.size();
    if (end > start) {
      fs::path candidate = fs::path(dirs.substr(start, end - start)) / (program + L".exe");
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::vector<json> local_checks() {
  std::vector<json> checks;
  auto launch = on_path(L"gst-launch-1.0");
  checks.push_back(launch ? passed("gst-launch-1.0", "found at " + os::path_text(*launch))
                          : failed("gst-launch-1.0", "not on PATH, so RTSP cameras cannot be read",
                                   "install GStreamer for Windows (the runtime installer) and add its bin folder to PATH"));
  return checks;
}

std::string webcam_listing_fix() {
  return "check that Windows lists the camera (Device Manager → Cameras) and that it is enabled";
}

std::string webcam_fix() {
  return "replug the camera, or check it in Device Manager (Cameras); run glimmet doctor again";
}

json config_dir_check(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path probe = dir / (".doctor-" + std::to_string(::GetCurrentProcessId()));
  // Made new, never shared, and gone when its handle closes.
  HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  bool writable = file != INVALID_HANDLE_VALUE;
  if (writable) ::CloseHandle(file);
  std::string shown = os::path_text(dir);
  return writable ? passed("config directory", shown + " is writable")
                  : failed("config directory", shown + " is not writable, so settings are not saved",
                           "give your user full control of " + shown + " (Properties, Security)");
}

}  // namespace glimmet::api
