// The command line as an agent uses it: the built binary as a child process,
// against a real `glimmet --headless --demo-camera` on a free port.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "run_cli.h"
#include "support/glimmet_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// --- without a running Glimmet ---

TEST(CliOffline, EveryCommandSaysGlimmetIsNotRunningInOneLine) {
  TempDir cwd;
  std::uint16_t port = free_port();  // nothing listens here
  std::vector<std::vector<std::string>> commands = {
      {"look"}, {"snap", "--out", "x.jpg"}, {"focus"}, {"devices"}, {"sources", "--json"},
      {"add-source", "phone", "http://192.168.1.50:8080/shot.jpg"}, {"remove-source", "phone"}};
  for (const auto& args : commands) {
    auto run = run_cli(args, port, cwd.path());
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("Glimmet is not running on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("glimmet --headless"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "no file is written when nothing was photographed";
}

TEST(CliOffline, CommandLineMistakesAreUsageErrors) {
  TempDir cwd;
  std::uint16_t port = free_port();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"look", "--zoom", "2"}, "unknown option '--zoom'"},
      {{"look", "--all", "--refocus"}, "--all takes every device as it is, without focusing; leave out --refocus"},
      {{"snap", "--refocus"}, "unknown option '--refocus'"},
      {{"snap", "--width", "wide"}, "--width takes a whole number of pixels, got 'wide'"},
      {{"snap", "--device"}, "--device needs a value"},
      {{"add-source", "phone"}, "expected 2 arguments, got 1"},
      {{"devices", "extra"}, "unexpected argument 'extra'"},
      {{"sources", "--port", "70000"}, "--port takes a port number from 0 to 65535, got '70000'"},
  };
  for (const auto& c : cases) {
    auto run = run_cli(c.args, port, cwd.path());
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

TEST(CliOffline, HelpDocumentsTheAppAndEveryCommand) {
  TempDir cwd;
  auto top = run_cli({"--help"}, std::nullopt, cwd.path());
  EXPECT_EQ(top.status, 0);
  for (const char* word : {"--headless", "--demo-camera", "GLIMMET_PORT", "look", "snap", "focus", "devices",
                           "sources", "add-source", "remove-source"})
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  struct Case {
    const char* command;
    const char* mentions;
  } cases[] = {{"look", "--out FILE"}, {"snap", "--height H"}, {"focus", "--json"}, {"devices", "--json"},
               {"sources", "--port PORT"}, {"add-source", "net:NAME"}, {"remove-source", "NAME"}};
  for (const auto& c : cases) {
    auto run = run_cli({c.command, "--help"}, std::nullopt, cwd.path());
    EXPECT_EQ(run.status, 0) << c.command;
    EXPECT_NE(run.out.find(std::string("Usage: glimmet ") + c.command), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.mentions), std::string::npos) << run.out;
  }
}

// Help and version text that cannot be written is a failure too.
TEST(CliOffline, TextThatCannotBeWrittenIsAFailure) {
  TempDir cwd;
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"--help"}, {"snap", "--help"},
                                        {"mcp", "--help"}, {"autostart", "--help"}}) {
    auto run = run_cli(args, std::nullopt, cwd.path(), "", "/dev/full");
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_TRUE(run.err.ends_with(": could not write to standard output: No space left on device\n")) << run.err;
    EXPECT_EQ(lines(run.err), 1u) << run.err;
  }
}

// --- against the real application ---

class CliOnline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    glimmet_ = new GlimmetProcess({"--headless", "--demo-camera"});
    ASSERT_TRUE(glimmet_->wait_ready()) << glimmet_->stderr_text();
  }
  static void TearDownTestSuite() {
    delete glimmet_;
    glimmet_ = nullptr;
  }
  CliRun cli(const std::vector<std::string>& args) { return run_cli(args, glimmet_->port(), cwd_.path()); }

  static GlimmetProcess* glimmet_;
  TempDir cwd_;
};

GlimmetProcess* CliOnline::glimmet_ = nullptr;

TEST_F(CliOnline, LookFocusesThenWritesADecodableJpegAndOneSummaryLine) {
  auto run = cli({"look", "--out", "seen.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string jpeg = slurp(cwd_.path() / "seen.jpg");
  unsigned width = 0, height = 0;
  ASSERT_TRUE(decodes_as_jpeg(jpeg, &width, &height));
  // "seen.jpg  device 0  640x480  12345 bytes"
  std::smatch m;
  ASSERT_TRUE(std::regex_match(run.out, m, std::regex(R"(seen\.jpg  device (\S+)  (\d+)x(\d+)  (\d+) bytes\n)")))
      << run.out;
  auto devices = nlohmann::json::parse(http_get(glimmet_->port(), "/api/devices").body);
  EXPECT_EQ(m[1].str(), devices["best"]["id"].get<std::string>());
  EXPECT_EQ(std::stoul(m[2].str()), width);
  EXPECT_EQ(std::stoul(m[3].str()), height);
  EXPECT_EQ(std::stoul(m[4].str()), jpeg.size());
  EXPECT_NE(run.err.find("focus locked at"), std::string::npos) << run.err;
}

// A look keeps the focus of the sweep before it and says so with both scores;
// with --refocus, or after the lens was moved through the API, it sweeps and
// locks where a sweep locks.
TEST_F(CliOnline, LookKeepsAGoodFocusAndSweepsWhenTheLensMovedOrWhenAsked) {
  auto look = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"look", "--device", "0", "--out", "seen.jpg", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(args);
  };
  auto json_of = [](const CliRun& run) { return nlohmann::json::parse(run.out)["look"]; };
  struct Step {
    const char* what;
    std::vector<std::string> extra;
    const char* focus;
    const char* reason;
    const char* says;  // in the note on stderr
  } steps[] = {
      {"asked", {"--refocus"}, "swept", "refocus", "(swept: a new sweep was asked for)"},
      {"nothing moved", {}, "kept", nullptr, "glimmet: device 0: focus kept at 120 — sharpness "},
      {"lens moved", {}, "swept", "lens-moved", "(swept: the lens was moved since the last sweep)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.reason && std::string(step.reason) == "lens-moved")
      ASSERT_EQ(http_post_json(glimmet_->port(), "/api/controls", R"({"device":"0","name":"focus","value":0})").status,
                200u);
    auto run = look(step.extra);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(decodes_as_jpeg(slurp(cwd_.path() / "seen.jpg"), nullptr, nullptr));
    EXPECT_NE(run.err.find(step.says), std::string::npos) << run.err;
    auto focus = json_of(run);
    EXPECT_EQ(focus["focus"], step.focus) << focus;
    if (step.reason) {
      EXPECT_EQ(focus["reason"], step.reason);
      EXPECT_EQ(focus["sweep"]["focus"], 120);
    } else {
      EXPECT_EQ(focus["position"], 120);
      EXPECT_GE(focus["sharpness"].get<double>(), 0.7 * focus["reference"].get<double>());
    }
  }
}

TEST_F(CliOnline, SnapHonoursDeviceSizeAndStdout) {
  auto run = cli({"snap", "--device", "0", "--width", "640", "--height", "480", "--out", "-"});
  ASSERT_EQ(run.status, 0) << run.err;
  unsigned width = 0, height = 0;
  ASSERT_TRUE(decodes_as_jpeg(run.out, &width, &height));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  // With the picture on stdout, the summary goes to stderr.
  EXPECT_EQ(run.err, "-  device 0  640x480  " + std::to_string(run.out.size()) + " bytes\n");
  EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "view.jpg"));
}

TEST_F(CliOnline, FocusPrintsTheLockedPositionAndJsonPrintsTheSweep) {
  auto run = cli({"focus", "--device", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(device 0: focus locked at -?\d+, sharpness -?[\d.]+ — .+\n)")))
      << run.out;
  auto json = cli({"focus", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto answer = nlohmann::json::parse(json.out);
  EXPECT_TRUE(answer["sweep"]["focus"].is_number_integer());
  EXPECT_FALSE(answer["sweep"]["samples"].empty());
  EXPECT_NE(run.out.find("locked at " + std::to_string(answer["sweep"]["focus"].get<long long>())),
            std::string::npos)
      << "the same lens, swept twice, locks at the same position";
}

TEST_F(CliOnline, SourcesRoundTripThroughAddListAndRemove) {
  auto added = cli({"add-source", " cam-1_B ", "http://192.168.1.50:8080/shot.jpg"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find("added cam-1_B as device net:cam-1_B"), std::string::npos) << added.out;

  auto table = cli({"sources"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(std::regex_search(table.out, std::regex(R"(cam-1_B\s+net:cam-1_B\s+http://192\.168\.1\.50:8080/shot\.jpg)")))
      << table.out;
  auto json = nlohmann::json::parse(cli({"sources", "--json"}).out);
  EXPECT_EQ(json, nlohmann::json::parse(R"({"sources":[{"name":"cam-1_B","url":"http://192.168.1.50:8080/shot.jpg"}]})"));

  auto devices = cli({"devices"});
  EXPECT_TRUE(std::regex_search(devices.out, std::regex(R"(net:cam-1_B\s+network\s+no\s+cam-1_B \(phone / IP camera\))")))
      << devices.out;

  auto removed = cli({"remove-source", "cam-1_B"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.out.find("removed cam-1_B"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(cli({"sources", "--json"}).out)["sources"], nlohmann::json::array());
}

TEST_F(CliOnline, ServiceRefusalsAreOneLineWithTheServicesOwnText) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"remove-source", "ghost"}, "no source named 'ghost'"},
      {{"snap", "--device", "net:ghost"},
       "no camera source named 'ghost'. Register it first, e.g. glimmet add-source ghost "
       "http://192.168.1.50:8080/shot.jpg"},
      {{"add-source", "my cam", "http://x/"},
       "a source name must be letters, numbers, - or _ (it becomes device net:<name>)"},
      {{"add-source", "cam", "ftp://x/"}, "'ftp://x/' is not a camera URL — expected http://, https:// or rtsp://"},
      {{"add-source", "cam", "http://x/a\r\nX-Evil: 1\x1b[2J"},
       "'http://x/a\\x0d\\x0aX-Evil: 1\\x1b[2J' is not a camera URL — it holds a control character (shown here as "
       "\\xNN)"},
  };
  for (const auto& c : cases) {
    auto run = cli(c.args);
    EXPECT_EQ(run.status, 1) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "glimmet: " + c.message + "\n");
  }
  // look on an unknown network source says there is no lens, then fails at the frame.
  auto look = cli({"look", "--device", "net:ghost"});
  EXPECT_EQ(look.status, 1);
  EXPECT_NE(look.err.find("no camera source named 'ghost'"), std::string::npos) << look.err;
  EXPECT_FALSE(std::filesystem::exists(cwd_.path() / "view.jpg"));
}

// A write that fails (here: a full device) is never reported as a success:
// exit status 1, the system's reason in one line, no summary line.
TEST_F(CliOnline, FailedWritesExitNonZeroWithTheSystemsReason) {
  const std::string full = "No space left on device";
  struct Case {
    std::vector<std::string> args;
    bool stdout_full;
    std::string err;
  } cases[] = {
      {{"snap", "--out", "-"}, true, "glimmet: could not write the picture to standard output: " + full + "\n"},
      {{"snap", "--out", "-", "--json"}, true, "glimmet: could not write the picture to standard output: " + full + "\n"},
      {{"snap", "--out", "/dev/full"}, false, "glimmet: could not write /dev/full: " + full + "\n"},
      {{"snap", "--out", "shot.jpg"}, true, "glimmet: could not write to standard output: " + full + "\n"},
      {{"devices", "--json"}, true, "glimmet: could not write to standard output: " + full + "\n"},
      {{"sources"}, true, "glimmet: could not write to standard output: " + full + "\n"},
  };
  for (const auto& c : cases) {
    auto run = run_cli(c.args, glimmet_->port(), cwd_.path(), "", c.stdout_full ? "/dev/full" : "");
    EXPECT_EQ(run.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  // The picture itself was written whole before the summary line failed.
  EXPECT_TRUE(decodes_as_jpeg(slurp(cwd_.path() / "shot.jpg")));
}

// Names and URLs stored before they were checked (an old state.json) reach
// the terminal with their control characters escaped, never as raw ESC/BEL.
TEST(CliStoredText, ControlCharactersAreEscapedOnTheTerminal) {
  TempDir config, cwd;
  std::filesystem::create_directories(config.path() / "glimmet");
  std::ofstream(config.path() / "glimmet" / "state.json")
      << R"({"sources": [{"name": "evil\u001b[31m", "url": "http://u:pw@127.0.0.1:1/a\u001b]0;pwned\u0007"}]})";
  GlimmetProcess glimmet({"--headless"}, 0, {{"XDG_CONFIG_HOME", config.path().string()}});
  ASSERT_TRUE(glimmet.wait_ready()) << glimmet.stderr_text();
  auto raw_control = [](const std::string& text) {
    return text.find_first_of("\x1b\x07") != std::string::npos;
  };
  auto sources = run_cli({"sources"}, glimmet.port(), cwd.path());
  EXPECT_EQ(sources.status, 0) << sources.err;
  EXPECT_TRUE(std::regex_search(sources.out, std::regex(R"(evil\\x1b\[31m\s+net:evil\\x1b\[31m\s+)"
                                                        R"(http://u:\*\*\*@127\.0\.0\.1:1/a\\x1b\]0;pwned\\x07\n)")))
      << sources.out;
  auto devices = run_cli({"devices"}, glimmet.port(), cwd.path());
  EXPECT_EQ(devices.status, 0) << devices.err;
  EXPECT_NE(devices.out.find("net:evil\\x1b[31m"), std::string::npos) << devices.out;
  auto json = run_cli({"sources", "--json"}, glimmet.port(), cwd.path());
  EXPECT_EQ(nlohmann::json::parse(json.out)["sources"][0]["name"], "evil\x1b[31m");
  // The camera is never asked: the stored URL is refused where it is used.
  auto snap = run_cli({"snap", "--device", "net:evil\x1b[31m"}, glimmet.port(), cwd.path());
  EXPECT_EQ(snap.status, 1);
  EXPECT_EQ(lines(snap.err), 1u) << snap.err;
  EXPECT_NE(snap.err.find("a\\x1b]0;pwned\\x07' is not a camera URL — it holds a control character"),
            std::string::npos)
      << snap.err;
  for (const auto* run : {&sources, &devices, &json, &snap}) {
    EXPECT_FALSE(raw_control(run->out)) << run->out;
    EXPECT_FALSE(raw_control(run->err)) << run->err;
  }
}

TEST_F(CliOnline, PortOptionOverridesTheEnvironmentAndDefaultsToView) {
  // GLIMMET_PORT points nowhere; --port names the running one.
  auto run = run_cli({"snap", "--port", std::to_string(glimmet_->port())}, free_port(), cwd_.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(decodes_as_jpeg(slurp(cwd_.path() / "view.jpg")));
  EXPECT_EQ(run.out.rfind("view.jpg  device ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace glimmet::test
