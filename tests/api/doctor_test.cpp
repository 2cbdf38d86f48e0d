// The doctor over real HTTP and the command line: a webcam that works, a
// registered camera nobody answers for, and no gst-launch-1.0 on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "api/firewall_checks.h"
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
    if (c.in_fix) {
      EXPECT_NE((*check)["fix"].get<std::string>().find(c.in_fix), std::string::npos) << *check;
    }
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

// How the doctor reads Windows' firewall rules and network profiles (what
// stands between a phone and the pairing server), on facts made up here.
TEST(Doctor, JudgesTheFirewallRulesForThisProgram) {
  using api::FirewallRule, api::PROFILE_DOMAIN, api::PROFILE_PRIVATE, api::PROFILE_PUBLIC;
  const std::string program = R"(C:\Program Files\Glimmet\glimmetw.exe)";
  const std::string other_case = R"(c:\program files\glimmet\GLIMMETW.EXE)";
  FirewallRule allow{"Glimmet", program, true, true, true, true, PROFILE_PRIVATE | PROFILE_DOMAIN};
  FirewallRule public_only{"Glimmet", program, true, true, true, true, PROFILE_PUBLIC};
  FirewallRule disabled = allow;
  disabled.enabled = false;
  FirewallRule udp = allow;
  udp.tcp = false;
  FirewallRule outbound = allow;
  outbound.inbound = false;
  FirewallRule elsewhere = allow;
  elsewhere.program = R"(C:\Tools\other.exe)";
  FirewallRule prompt_block{"glimmetw.exe", other_case, true, true, false, true, PROFILE_PRIVATE | PROFILE_PUBLIC};
  FirewallRule public_block = prompt_block;
  public_block.profiles = PROFILE_PUBLIC;
  FirewallRule cased = allow;
  cased.program = other_case;
  struct Case {
    const char* what;
    Result<std::vector<FirewallRule>> rules;
    bool ok;
    std::string detail;
  } cases[] = {
      {"allowed", std::vector{elsewhere, allow}, true,
       "the inbound rule 'Glimmet' allows " + program + " on private and domain networks"},
      {"path case differs", std::vector{cased}, true,
       "the inbound rule 'Glimmet' allows " + program + " on private and domain networks"},
      {"no rules", std::vector<FirewallRule>{}, false,
       "no inbound rule allows " + program + ", so phones may not reach the pairing server"},
      {"only rules that do not count", std::vector{public_only, disabled, udp, outbound, elsewhere}, false,
       "no inbound rule allows " + program + ", so phones may not reach the pairing server"},
      {"a block on public networks only", std::vector{public_block, allow}, true,
       "the inbound rule 'Glimmet' allows " + program + " on private and domain networks"},
      {"a block wins", std::vector{allow, prompt_block}, false,
       "the inbound rule 'glimmetw.exe' blocks " + program + ", so phones cannot pair"},
      {"unreadable", fail("INetFwRules::get__NewEnum: (0x80004001)"), false,
       "could not read Windows Defender Firewall's rules: INetFwRules::get__NewEnum: (0x80004001)"},
  };
  for (const auto& c : cases) {
    Json check = api::firewall_rule_check(program, c.rules);
    EXPECT_EQ(check["check"], "firewall") << c.what;
    EXPECT_EQ(check["ok"], c.ok) << c.what;
    EXPECT_EQ(check["detail"], c.detail) << c.what;
    EXPECT_EQ(check.contains("fix"), !c.ok) << c.what;
  }
}

TEST(Doctor, JudgesTheConnectedNetworksProfiles) {
  using api::NetworkProfile, api::PROFILE_DOMAIN, api::PROFILE_PRIVATE, api::PROFILE_PUBLIC;
  struct Case {
    Result<std::vector<NetworkProfile>> networks;
    bool ok;
    std::string detail;
  } cases[] = {
      {std::vector<NetworkProfile>{{"Home", PROFILE_PRIVATE}, {"corp.example", PROFILE_DOMAIN}}, true,
       "connected to 'Home' (private), 'corp.example' (domain)"},
      {std::vector<NetworkProfile>{{"Home", PROFILE_PRIVATE}, {"Café", PROFILE_PUBLIC}}, false,
       "'Café' is a public network, where Windows keeps phones from reaching Glimmet"},
      {std::vector<NetworkProfile>{{"", PROFILE_PUBLIC}}, false,
       "this network is a public network, where Windows keeps phones from reaching Glimmet"},
      {std::vector<NetworkProfile>{}, false, "not connected to any network, so phones cannot pair"},
      {fail("INetwork::GetCategory: (0x80004001)"), false,
       "could not read the networks' profiles: INetwork::GetCategory: (0x80004001)"},
  };
  for (const auto& c : cases) {
    Json check = api::network_profile_check(c.networks);
    EXPECT_EQ(check["check"], "network profile") << c.detail;
    EXPECT_EQ(check["ok"], c.ok) << c.detail;
    EXPECT_EQ(check["detail"], c.detail);
    EXPECT_EQ(check.contains("fix"), !c.ok) << c.detail;
  }
}

}  // namespace
}  // namespace glimmet::test
