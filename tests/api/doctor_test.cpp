// The doctor over real HTTP and the command line: a webcam that works, a
// registered camera nobody answers for, and no gst-launch-1.0 on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "camera/camera_fixture.h"
#include "camera/emulated/emulated_mf_devices.h"
#include "cli/run_cli.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

using Json = nlohmann::json;

// PATH holding only `timeout` for as long as it lives.
class PathWithoutGstreamer {
 public:
  PathWithoutGstreamer() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::filesystem::create_symlink("/usr/bin/timeout", bin_.path() / "timeout");
    setenv("PATH", bin_.path().c_str(), 1);
  }
  ~PathWithoutGstreamer() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
  TempDir bin_;
};

const Json* check_named(const Json& report, const std::string& prefix) {
  for (const Json& check : report["checks"])
    if (check["check"].get<std::string>().rfind(prefix, 0) == 0) return &check;
  return nullptr;
}

TEST(Doctor, NamesEachProblemWithItsFix) {
  install_emulated({camera::EmulatedCameraConfig{}});
  InProcessServer server;
  server.app().cameras = emulated_service();
  std::uint16_t nobody = free_port();
  ASSERT_EQ(http_post_json(server.port(), "/api/sources",
                           Json{{"name", "door"}, {"url", "http://127.0.0.1:" + std::to_string(nobody) + "/shot.jpg"}}
                               .dump()).status, 200u);
  PathWithoutGstreamer path;

  auto answer = http_get(server.port(), "/api/doctor");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json report = Json::parse(answer.body);
  EXPECT_EQ(report["ok"], false);

  const Json* webcam = check_named(report, "webcam 0");
  ASSERT_TRUE(webcam) << report.dump(2);
  EXPECT_EQ((*webcam)["ok"], true);
  EXPECT_NE((*webcam)["detail"].get<std::string>().find("MJPEG "), std::string::npos) << *webcam;
  EXPECT_NE((*webcam)["detail"].get<std::string>().find("focus software-controlled"), std::string::npos) << *webcam;

  const Json* door = check_named(report, "net:door");
  ASSERT_TRUE(door) << report.dump(2);
  EXPECT_EQ((*door)["ok"], false);
  EXPECT_NE((*door)["fix"].get<std::string>().find("glimmet add-source door NEW_URL"), std::string::npos);

  const Json* gst = check_named(report, "gst-launch-1.0");
  ASSERT_TRUE(gst) << report.dump(2);
  EXPECT_EQ((*gst)["ok"], false);
  EXPECT_NE((*gst)["fix"].get<std::string>().find("gstreamer1.0-tools"), std::string::npos);
  EXPECT_EQ((*check_named(report, "timeout"))["ok"], true);
  EXPECT_EQ((*check_named(report, "config directory"))["ok"], true);
  // Every failure carries its fix, every pass none.
  for (const Json& check : report["checks"]) EXPECT_EQ(check.contains("fix"), !check["ok"].get<bool>()) << check;

  // The command line: one line a check, ✓ or ✗, the fix under each ✗.
  TempDir cwd;
  auto run = run_cli({"doctor"}, server.port(), cwd.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("✓ webcam 0 ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("✗ gst-launch-1.0: not on PATH, so RTSP cameras cannot be read\n  fix: sudo apt install "),
            std::string::npos) << run.out;
  EXPECT_NE(run.out.find("✗ net:door ("), std::string::npos) << run.out;
}

TEST(Doctor, SaysWhatToDoAboutACameraInUseOrKeptFromDesktopApps) {
  // Through the Media Foundation layer, where both show only once the
  // stream starts (or, for the privacy setting, also when the camera opens).
  using Denied = camera::EmulatedCameraConfig::Denied;
  camera::EmulatedCameraConfig fine, busy, denied_at_open, denied_at_start;
  busy.busy = true;
  denied_at_open.denied = Denied::AtOpen;
  denied_at_start.denied = Denied::AtStreamStart;
  auto cameras = install_emulated_mf({fine, busy, denied_at_open, denied_at_start});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto answer = http_get(server.port(), "/api/doctor");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json report = Json::parse(answer.body);
  struct Case {
    const char* check;
    bool ok;
    const char* in_detail;
    const char* in_fix;
  } cases[] = {
      {"webcam 0", true, "focus software-controlled", nullptr},
      {"webcam 1", false, "opens, but gives no frame: ReadSample: ", "Another program is using the camera"},
      {"webcam 2", false, "MFCreateDeviceSource: Access is denied. (0x80070005)", "ms-settings:privacy-webcam"},
      {"webcam 3", false, "opens, but gives no frame: ReadSample: Access is denied. (0x80070005)",
       "ms-settings:privacy-webcam"},
  };
  for (const auto& c : cases) {
    const Json* check = check_named(report, c.check);
    ASSERT_TRUE(check) << c.check << report.dump(2);
    EXPECT_EQ((*check)["ok"], c.ok) << *check;
    EXPECT_NE((*check)["detail"].get<std::string>().find(c.in_detail), std::string::npos) << *check;
    if (c.in_fix) EXPECT_NE((*check)["fix"].get<std::string>().find(c.in_fix), std::string::npos) << *check;
  }
  EXPECT_EQ(cameras->open_handles(), 0);
}

TEST(Doctor, CommandLineWithoutGlimmetSaysHowToStartIt) {
  TempDir cwd;
  auto run = run_cli({"doctor", "--json"}, free_port(), cwd.path());
  EXPECT_EQ(run.status, 1);
  Json report = Json::parse(run.out);
  ASSERT_EQ(report["checks"].size(), 1u);
  EXPECT_EQ(report["checks"][0]["ok"], false);
  EXPECT_NE(report["checks"][0]["detail"].get<std::string>().find("Glimmet is not running"), std::string::npos);
  EXPECT_NE(report["checks"][0]["fix"].get<std::string>().find("glimmet --headless"), std::string::npos);
}

}  // namespace
}  // namespace glimmet::test
