#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "api/doctor_system.h"

extern char** environ;

namespace glimmet::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The elements the RTSP path runs.
constexpr const char* RTSP_ELEMENTS[] = {"rtspsrc", "decodebin", "videoconvert", "jpegenc", "multifilesink"};

std::optional<fs::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Runs `timeout 5 PROGRAM ARGS...` with no input or output; true on exit 0.
bool runs_clean(std::vector<std::string> args) {
  args.insert(args.begin(), {"timeout", "-s", "KILL", "5"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing of ours but the three standard streams, which are /dev/null.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<json> program_checks() {
  std::vector<json> checks;
  auto timeout = on_path("timeout");
  checks.push_back(timeout ? passed("timeout", "found at " + timeout->string())
                           : failed("timeout", "`timeout` is not on PATH", "sudo apt install coreutils"));
  auto launch = on_path("gst-launch-1.0");
  if (!launch) {
    checks.push_back(failed("gst-launch-1.0", "not on PATH, so RTSP cameras cannot be read",
                            "sudo apt install gstreamer1.0-tools gstreamer1.0-plugins-base "
                            "gstreamer1.0-plugins-good gstreamer1.0-libav"));
    return checks;
  }
  checks.push_back(passed("gst-launch-1.0", "found at " + launch->string()));
  if (!timeout || !on_path("gst-inspect-1.0")) return checks;
  std::vector<std::string> missing;
  for (const char* element : RTSP_ELEMENTS)
    if (!runs_clean({"gst-inspect-1.0", "--exists", element})) missing.push_back(element);
  if (missing.empty()) {
    checks.push_back(passed("GStreamer elements", "rtspsrc, decodebin, videoconvert, jpegenc and multifilesink are installed"));
  } else {
    std::string names;
    for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
    checks.push_back(failed("GStreamer elements", "missing: " + names,
                            "sudo apt install gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav"));
  }
  return checks;
}

// Processes other than this one with `device` open: "cheese (pid 4242)".
std::vector<std::string> holders_of(const fs::path& device) {
  std::vector<std::string> holders;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    std::string pid = process.path().filename();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == std::to_string(::getpid())) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) != device) continue;
      std::ifstream comm(process.path() / "comm");
      std::string name;
      std::getline(comm, name);
      holders.push_back(name + " (pid " + pid + ")");
      break;
    }
  }
  return holders;
}

// The video nodes this user cannot open, and who else holds each node.
std::vector<json> device_node_checks() {
  std::vector<json> checks;
  std::error_code ec;
  std::vector<fs::path> nodes;
  for (const auto& entry : fs::directory_iterator("/dev", ec))
    if (entry.path().filename().string().starts_with("video")) nodes.push_back(entry.path());
  std::sort(nodes.begin(), nodes.end());
  for (const auto& node : nodes) {
    if (::access(node.c_str(), R_OK | W_OK) != 0) {
      checks.push_back(failed(node.string(), "no permission to open it",
                              "sudo usermod -aG video $USER, then log out and in again"));
      continue;
    }
    auto holders = holders_of(node);
    if (!holders.empty()) {
      std::string names;
      for (const auto& h : holders) names += (names.empty() ? "" : ", ") + h;
      checks.push_back(failed(node.string(), "held by " + names + "; the camera may be busy",
                              "close " + holders.front() + " (or stop its video call) and try again"));
    }
  }
  return checks;
}

}  // namespace

std::vector<json> local_checks() {
  std::vector<json> found = device_node_checks();
  for (auto& c : program_checks()) found.push_back(std::move(c));
  return found;
}

std::string webcam_listing_fix() { return "check that /dev/video* exists"; }

std::string webcam_fix() { return "close other programs using the camera, or replug it; run glimmet doctor again"; }

json config_dir_check(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path probe = dir / (".doctor-" + std::to_string(::getpid()));
  bool writable = false;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    writable = true;
    ::close(fd);
    ::unlink(probe.c_str());
  }
  return writable ? passed("config directory", dir.string() + " is writable")
                  : failed("config directory", dir.string() + " is not writable, so settings are not saved",
                           "sudo chown -R $USER " + dir.string());
}

// Linux has no firewall that Glimmet could ask about in one way.
std::vector<json> firewall_checks() { return {}; }

}  // namespace glimmet::api
