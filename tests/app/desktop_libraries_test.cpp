// The desktop libraries (GTK, WebKitGTK, the tray) belong to a windowed run
// alone: every other mode of the binary starts without mapping any of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/glimmet_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

const char* const DESKTOP_LIBRARIES[] = {"libgtk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana",
                                         "libgdk-3", "glimmet-gtk.so"};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GLib and GIO come with the screen capture alone.
const char* const GLIB_LIBRARIES[] = {"libglib-2.0", "libgobject-2.0", "libgio-2.0"};

// The `libraries` named in `text` (a maps file, or the loader's log).
template <std::size_t N>
std::vector<std::string> named_in(const std::string& text, const char* const (&libraries)[N]) {
  std::vector<std::string> found;
  for (const char* name : libraries)
    if (text.find(name) != std::string::npos) found.push_back(name);
  return found;
}

std::vector<std::string> desktop_libraries_in(const std::string& text) { return named_in(text, DESKTOP_LIBRARIES); }

// Runs the binary to its end with the dynamic loader logging every library it
// loads (dlopen included) into a file; that log.
std::string loader_log(const std::vector<std::string>& args, std::uint16_t port) {
  TempDir dir;
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>(GLIMMET_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("LD_DEBUG", "libs", 1);
    setenv("LD_DEBUG_OUTPUT", (dir.path() / "ld").c_str(), 1);
    setenv("GLIMMET_PORT", std::to_string(port).c_str(), 1);
    setenv("DISPLAY", ":99", 1);  // a display is there: only --headless or a client mode keeps the window away
    execv(GLIMMET_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) log += read_file(entry.path());
  return log;
}

TEST(DesktopLibraries, ShortLivedModesNeverLoadThem) {
  GlimmetProcess server({"--headless"});
  ASSERT_TRUE(server.wait_ready());
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{"--version"}}, {{"devices"}}, {{"sources", "--json"}}};
  for (const auto& c : cases) {
    std::string log = loader_log(c.args, server.port());
    ASSERT_NE(log.find("calling init"), std::string::npos) << "the loader logged nothing for " << c.args[0];
    EXPECT_EQ(desktop_libraries_in(log), std::vector<std::string>{}) << c.args[0];
  }
}

TEST(DesktopLibraries, ServersAndMcpDoNotMapThem) {
  // No session bus: nothing to ask a screen-capture portal, so no GLib either.
  GlimmetProcess headless({"--headless"}, 0,
                          {{"DISPLAY", ":99"}, {"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", ""}});
  ASSERT_TRUE(headless.wait_ready());
  std::string idle = read_file("/proc/" + std::to_string(headless.pid()) + "/maps");
  EXPECT_EQ(named_in(idle, GLIB_LIBRARIES), std::vector<std::string>{});
  // A request that works the whole control plane (the device list, which
  // looks for a screen) first.
  EXPECT_EQ(http_get(headless.port(), "/api/devices").status, 200u);
  std::string listed = read_file("/proc/" + std::to_string(headless.pid()) + "/maps");
  EXPECT_EQ(desktop_libraries_in(listed), std::vector<std::string>{});
  EXPECT_EQ(named_in(listed, GLIB_LIBRARIES), std::vector<std::string>{});

  // `glimmet mcp` waiting for its client on a pipe.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  pid_t mcp = fork();
  if (mcp == 0) {
    dup2(input[0], 0);
    close(input[1]);
    execl(GLIMMET_BINARY, GLIMMET_BINARY, "mcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  std::string maps;
  for (int i = 0; i < 100 && maps.find("libstdc++") == std::string::npos; ++i) {
    usleep(20000);
    maps = read_file("/proc/" + std::to_string(mcp) + "/maps");
  }
  EXPECT_NE(maps.find("libstdc++"), std::string::npos) << "glimmet mcp did not start";
  EXPECT_EQ(desktop_libraries_in(maps), std::vector<std::string>{});
  EXPECT_EQ(named_in(maps, GLIB_LIBRARIES), std::vector<std::string>{});
  close(input[1]);  // end of input: the server ends
  int status = 0;
  waitpid(mcp, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace glimmet::test
