// The real binary: headless start, the bind failure line, signals, options.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <thread>
#include <nlohmann/json.hpp>

#include "support/glimmet_process.h"
#include "support/http_client.h"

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

TEST(Startup, HelpAndUnknownOption) {
  GlimmetProcess help({"--help"});
  EXPECT_EQ(help.stop(0), 0);
  GlimmetProcess bad({"--no-such-option"});
  EXPECT_EQ(bad.stop(0), 2);
  EXPECT_NE(bad.stderr_text().find("unknown option '--no-such-option'"), std::string::npos);
}

}  // namespace
}  // namespace glimmet
