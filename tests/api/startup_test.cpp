// The real binary: headless start, the bind failure line, signals, options.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <functional>
#include <thread>
#include <nlohmann/json.hpp>

#include "support/glimmet_process.h"
#include "state/settings.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace glimmet {
namespace {

using namespace test;

TEST(Startup, HeadlessServesOnLoopbackAndEndsCleanlyOnSignals) {
  for (int sig : {SIGTERM, SIGINT}) {
    GlimmetProcess glimmet({"--headless"});
    ASSERT_TRUE(glimmet.wait_ready()) << glimmet.stderr_text();
    auto health = nlohmann::json::parse(http_get(glimmet.port(), "/api/health").body);
    EXPECT_EQ(health["port"], glimmet.port());
    EXPECT_EQ(glimmet.stop(sig), 0);
    EXPECT_EQ(glimmet.stderr_text(), "");
  }
}

TEST(Startup, PortTakenWritesOneLineAndKeepsRunning) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor other(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto port = other.local_endpoint().port();
  GlimmetProcess glimmet({"--headless"}, port);
  std::string expected = "[glimmet] the control plane could not start: bind 127.0.0.1:" + std::to_string(port) + ": ";
  ASSERT_TRUE(glimmet.wait_stderr("\n")) << glimmet.stderr_text();
  auto text = glimmet.stderr_text();
  EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  EXPECT_NE(text.find("Address already in use"), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(glimmet.running());
  EXPECT_EQ(glimmet.stop(SIGTERM), 0);
}

// settings.json or state.json as a FIFO (which would wait for a writer) or
// larger than the size limit: the start is not held up, nothing is read from
// them, and the defaults are served.
TEST(Startup, FifoOrOversizedFilesNeverHoldUpTheStart) {
  namespace fs = std::filesystem;
  auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  // A valid record, just over the limit.
  auto oversized = [](const std::string& head) {
    return [head](const fs::path& p) {
      std::ofstream(p, std::ios::binary) << head << ", \"pad\": \"" << std::string(MAX_FILE_BYTES, 'x') << "\"}";
    };
  };
  struct Case {
    const char* file;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"settings.json", fifo},
      {"state.json", fifo},
      {"settings.json", oversized(R"({"width": 800)")},
      {"state.json", oversized(R"({"sources": [{"name": "cam", "url": "http://h/"}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir config;
    fs::create_directories(config.path() / "glimmet");
    c.make(config.path() / "glimmet" / c.file);
    GlimmetProcess glimmet({"--headless"}, 0, {{"XDG_CONFIG_HOME", config.path().string()}});
    ASSERT_TRUE(glimmet.wait_ready(10)) << glimmet.stderr_text();
    auto health = http_get(glimmet.port(), "/api/health");
    EXPECT_LT(health.body.size(), 4096u);
    EXPECT_EQ(nlohmann::json::parse(health.body)["settings"]["width"], 1920);
    EXPECT_EQ(http_get(glimmet.port(), "/api/sources").body, R"({"sources":[]})");
    EXPECT_EQ(glimmet.stop(SIGTERM), 0);
  }
}

TEST(Startup, HelpAndUnknownOption) {
  GlimmetProcess help({"--help"});
  EXPECT_EQ(help.stop(0), 0);
  GlimmetProcess bad({"--no-such-option"});
  EXPECT_EQ(bad.stop(0), 2);
  EXPECT_NE(bad.stderr_text().find("unknown option '--no-such-option'"), std::string::npos);
}

}  // namespace
}  // namespace glimmet
