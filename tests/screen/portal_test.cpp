// The portal path against a stand-in portal on a private session bus that
// shares a real PipeWire stream (a private daemon fed with a solid colour by
// GStreamer). CTest runs this under dbus-run-session and with_pipewire.sh.
// The real binary is used, so that one process's portal session and the
// restore token's trip through state.json are seen as a user would see them.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "camera/camera_fixture.h"
#include "screen_helpers.h"
#include "support/glimmet_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

extern char** environ;

namespace glimmet {
namespace {

using json = nlohmann::json;
using namespace test;
namespace fs = std::filesystem;

constexpr int WIDTH = 320, HEIGHT = 240;

// The stand-in portal as a child, owning org.freedesktop.portal.Desktop once ready.
class StandInPortal {
 public:
  explicit StandInPortal(const fs::path& dir) : log_(dir / "portal.log"), ready_(dir / "ready") {
    std::string script = std::string(GLIMMET_SOURCE_DIR) + "/tests/screen/stand_in_portal.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, log_.string(), ready_.string(), "0xff3060c0",
                                     std::to_string(WIDTH), std::to_string(HEIGHT)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~StandInPortal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool wait_ready() {
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      if (fs::exists(ready_) && fs::file_size(ready_) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The calls it received, in order.
  std::vector<json> calls() const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<json> calls_of(const std::string& method) const {
    std::vector<json> out;
    for (auto& c : calls())
      if (c["method"] == method) out.push_back(c);
    return out;
  }

 private:
  fs::path log_, ready_;
  pid_t pid_ = -1;
};

json state_of(const fs::path& config_home) {
  std::ifstream in(config_home / "glimmet" / "state.json");
  return json::parse(in, nullptr, false);
}

void expect_stand_in_picture(const HttpResult& r) {
  ASSERT_EQ(r.status, 200u) << r.body;
  auto image = decode_jpeg(r.body);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.width, unsigned(WIDTH));
  EXPECT_EQ(image.height, unsigned(HEIGHT));
  const auto* p = reinterpret_cast<const unsigned char*>(image.rgb.data()) + (std::size_t(HEIGHT / 2) * WIDTH + WIDTH / 2) * 3;
  EXPECT_NEAR(p[0], 0x30, 12);
  EXPECT_NEAR(p[1], 0x60, 12);
  EXPECT_NEAR(p[2], 0xc0, 12);
}

TEST(PortalScreen, OneSessionPerProcessAndTheRestoreTokenComesBack) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("XDG_RUNTIME_DIR"))
    GTEST_SKIP() << "needs a private session bus and PipeWire: run through CTest";
  TempDir dir, config_home;
  StandInPortal portal(dir.path());
  ASSERT_TRUE(portal.wait_ready()) << "the stand-in portal did not start";
  std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", config_home.path().string()},
                                                          {"DISPLAY", ""}};
  {
    GlimmetProcess glimmet({"--headless"}, 0, env);
    ASSERT_TRUE(glimmet.wait_ready());
    auto devices = json::parse(http_get(glimmet.port(), "/api/devices").body)["devices"];
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.back()["id"], "screen");
    EXPECT_EQ(devices.back()["note"], "captured through the desktop's screen-capture portal (PipeWire)");

    expect_stand_in_picture(http_get(glimmet.port(), "/api/frame.jpg?device=screen"));
    EXPECT_EQ(state_of(config_home.path())["screenRestoreToken"], "token-1");
    expect_stand_in_picture(http_get(glimmet.port(), "/api/frame.jpg?device=screen"));

    // One session for both stills, asked for as a monitor with the cursor
    // drawn in, to be kept; no token to restore yet.
    ASSERT_EQ(portal.calls_of("CreateSession").size(), 1u);
    ASSERT_EQ(portal.calls_of("Start").size(), 1u);
    auto select = portal.calls_of("SelectSources");
    ASSERT_EQ(select.size(), 1u);
    EXPECT_EQ(select[0]["options"]["types"], 1);
    EXPECT_EQ(select[0]["options"]["cursor_mode"], 2);
    EXPECT_EQ(select[0]["options"]["persist_mode"], 2);
    EXPECT_FALSE(select[0]["options"].contains("restore_token"));
    EXPECT_EQ(portal.calls_of("OpenPipeWireRemote").size(), 1u);

    // A recording from the same session.
    auto r = http_post_json(glimmet.port(), "/api/screen/record", R"({"secs":1})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.header("content-type"), "video/webm");
    auto found = discover_video(r.body, dir.path() / "clip.webm");
    ASSERT_TRUE(found.seconds) << found.report;
    EXPECT_NEAR(*found.seconds, 1.0, 0.4) << found.report;
    EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);
  }
  // A new process restores the stored permission and keeps the new token.
  GlimmetProcess glimmet({"--headless"}, 0, env);
  ASSERT_TRUE(glimmet.wait_ready());
  expect_stand_in_picture(http_get(glimmet.port(), "/api/frame.jpg?device=screen"));
  auto select = portal.calls_of("SelectSources");
  ASSERT_EQ(select.size(), 2u);
  EXPECT_EQ(select[1]["options"]["restore_token"], "token-1");
  EXPECT_EQ(state_of(config_home.path())["screenRestoreToken"], "token-2");
}

}  // namespace
}  // namespace glimmet
