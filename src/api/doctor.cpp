#include "api/doctor.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "api/ask.h"
#include "base/port.h"
#include "base/redact.h"
#include "base/runtime.h"
#include "camera/camera_service.h"
#include "camera/controls.h"
#include "client/jpeg_size.h"
#include "connect/lan_address.h"
#include "net_cam/fetch_network_frame.h"
#include "state/registry.h"
#include "state/settings.h"

extern char** environ;

namespace glimmet::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json passed(std::string check, std::string detail) {
  return {{"check", std::move(check)}, {"ok", true}, {"detail", std::move(detail)}};
}

json failed(std::string check, std::string detail, std::string fix) {
  return {{"check", std::move(check)}, {"ok", false}, {"detail", std::move(detail)}, {"fix", std::move(fix)}};
}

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

// "MJPEG 640x480..1920x1080 up to 30fps; YUYV 640x480..1280x720 up to 30fps"
std::string modes_text(const std::vector<camera::Mode>& modes) {
  struct Span {
    std::uint64_t min_area = UINT64_MAX, max_area = 0;
    std::string min, max;
    double fps = 0;
  };
  std::map<std::string, Span> spans;
  for (const auto& mode : modes) {
    Span& span = spans[std::string(camera::format_name(mode.format))];
    std::uint64_t area = std::uint64_t(mode.width) * mode.height;
    std::string size = std::to_string(mode.width) + "x" + std::to_string(mode.height);
    if (area < span.min_area) span.min_area = area, span.min = size;
    if (area > span.max_area) span.max_area = area, span.max = size;
    span.fps = std::max(span.fps, mode.fps);
  }
  std::string text;
  for (const auto& [format, span] : spans) {
    if (!text.empty()) text += "; ";
    text += format + " " + span.min + (span.max != span.min ? ".." + span.max : "");
    char rate[32];
    std::snprintf(rate, sizeof rate, " up to %gfps", span.fps);
    text += rate;
  }
  return text.empty() ? "no modes" : text;
}

// Each webcam the platform lists: opened, its modes, software focus.
std::vector<json> webcam_checks(camera::CameraService& service) {
  std::vector<json> checks;
  auto cameras = camera::guard_camera_call([&] { return service.platform().enumerate(); });
  if (!cameras) {
    checks.push_back(failed("webcams", "could not list them: " + cameras.error(), "check that /dev/video* exists"));
    return checks;
  }
  if (cameras->empty())
    checks.push_back(failed("webcams", "none found", "plug in a USB webcam (any UVC camera works, no driver needed)"));
  for (const auto& info : *cameras) {
    std::string id = std::to_string(info.position);
    std::string label = "webcam " + id + " (" + info.name + ")";
    std::lock_guard lock(service.camera_lock());
    auto opened = service.open_camera(id, 640, 480, camera::PixelFormat::Mjpeg);
    if (!opened) {
      checks.push_back(failed(label, opened.error(),
                              "close other programs using the camera, or replug it; run glimmet doctor again"));
      continue;
    }
    auto modes = camera::guard_camera_call([&] { return opened->platform().list_modes(opened->camera()); });
    bool focus = false;
    if (const camera::Knob* knob = camera::find_knob("Focus")) focus = camera::read_control(*opened, *knob).has_value();
    opened->close();
    checks.push_back(passed(label, "opens; " + (modes ? modes_text(*modes) : "modes unreadable") + "; focus " +
                                       (focus ? "software-controlled" : "not software-controlled")));
  }
  return checks;
}

}  // namespace

boost::asio::awaitable<json> doctor(AppHandle app) {
  json checks = json::array();
  checks.push_back(passed("Glimmet", "running on 127.0.0.1:" + std::to_string(control_port())));

  // Cameras on the camera worker; device nodes and programs on the pool.
  auto webcams = [cameras = app->cameras] { return webcam_checks(*cameras); };
  auto webcam_results = co_await run_camera(*app->runtime, std::move(webcams));
  if (webcam_results) {
    for (auto& c : *webcam_results) checks.push_back(std::move(c));
  } else {
    checks.push_back(failed("webcams", camera_refusal(webcam_results.error()).message, "run glimmet doctor again"));
  }
  auto local = [] {
    std::vector<json> found = device_node_checks();
    for (auto& c : program_checks()) found.push_back(std::move(c));
    return found;
  };
  auto local_checks = co_await run_blocking(app->runtime->network(), std::move(local));
  if (local_checks) {
    for (auto& c : *local_checks) checks.push_back(std::move(c));
  } else {
    checks.push_back(failed("local checks", local_checks.error(), "run glimmet doctor again"));
  }

  for (const Source& source : list_sources(*app)) {
    std::string label = "net:" + source.name + " (" + redact_password(source.url) + ")";
    auto started = std::chrono::steady_clock::now();
    auto fetching = net_cam::fetch_network_frame(app->runtime->network(), source.url);
    auto frame = co_await std::move(fetching);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (frame) {
      auto size = client::jpeg_size(*frame);
      std::string pixels = size ? std::to_string(size->width) + "x" + std::to_string(size->height) + " " : "";
      checks.push_back(passed(label, "answers with a " + pixels + "JPEG in " + std::to_string(ms) + " ms"));
    } else {
      checks.push_back(failed(label, redact_password(frame.error()) + " (after " + std::to_string(ms) + " ms)",
                              "check that the camera is on and on this network and that its URL is right "
                              "(glimmet add-source " + source.name + " NEW_URL replaces it)"));
    }
  }

  auto lan = co_await run_blocking(app->runtime->network(), [] { return connect::find_lan_address(); });
  if (lan && *lan)
    checks.push_back(passed("local network", "phones can pair at " + **lan));
  else
    checks.push_back(failed("local network", "no local-network address, so phones cannot pair",
                            "connect this computer to the same Wi-Fi or LAN as the phone"));

  fs::path dir = config_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path probe = dir / (".doctor-" + std::to_string(::getpid()));
  bool writable = false;
  {
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      writable = true;
      ::close(fd);
      ::unlink(probe.c_str());
    }
  }
  checks.push_back(writable ? passed("config directory", dir.string() + " is writable")
                            : failed("config directory", dir.string() + " is not writable, so settings are not saved",
                                     "sudo chown -R $USER " + dir.string()));
  bool ok = std::all_of(checks.begin(), checks.end(), [](const json& c) { return c["ok"].get<bool>(); });
  co_return json{{"ok", ok}, {"checks", std::move(checks)}};
}

}  // namespace glimmet::api
