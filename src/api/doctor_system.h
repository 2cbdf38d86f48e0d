#pragma once
// The doctor's checks of this system, one file per system: the camera devices
// and helper programs (doctor_posix.cpp: /dev/video*, timeout, GStreamer;
// doctor_windows.cpp: GStreamer), what to do about a webcam that fails, and
// whether the configuration folder takes files.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace glimmet::api {

inline nlohmann::json passed(std::string check, std::string detail) {
  return {{"check", std::move(check)}, {"ok", true}, {"detail", std::move(detail)}};
}

inline nlohmann::json failed(std::string check, std::string detail, std::string fix) {
  return {{"check", std::move(check)}, {"ok", false}, {"detail", std::move(detail)}, {"fix", std::move(fix)}};
}

// Device and program checks; blocking, each bounded.
std::vector<nlohmann::json> local_checks();

// The fix when the webcams cannot be listed, and when one cannot be used and
// its platform has no better advice.
std::string webcam_listing_fix();
std::string webcam_fix();

// Whether phones can get through to the pairing server: Windows' firewall
// rules for this program and the connected networks' profiles
// (doctor_firewall_windows.cpp); nothing on Linux. Blocking.
std::vector<nlohmann::json> firewall_checks();

// Whether a new file can be made in `dir` (created first when missing).
nlohmann::json config_dir_check(const std::filesystem::path& dir);

}  // namespace glimmet::api
