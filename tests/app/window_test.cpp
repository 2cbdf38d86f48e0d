// The real binary with its window, under a virtual X server (run through
// xvfb-run and dbus-run-session by CTest). A test-only page script reports
// the page's start-up state and its `api_port` answer to a loopback listener
// of this test; the window itself is inspected and closed through Xlib.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "support/glimmet_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

// Xlib last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace glimmet {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

// Accepts the page's one report: GET /report?status=...&port=...
class ReportListener {
 public:
  ReportListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ReportListener() { close(fd_); }
  std::uint16_t port() const { return port_; }

  // The query parameters of the first /report request, or nothing after `seconds`.
  std::optional<std::map<std::string, std::string>> wait(int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 500) <= 0) continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[2048];
      while (request.find("\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const char answer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      (void)!write(client, answer, sizeof answer - 1);
      close(client);
      auto start = request.find("GET /report?");
      if (start == std::string::npos) continue;
      std::string query = request.substr(start + 12, request.find(' ', start + 4) - start - 12);
      std::map<std::string, std::string> values;
      std::size_t at = 0;
      while (at <= query.size()) {
        auto end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        auto pair = query.substr(at, end - at);
        auto eq = pair.find('=');
        if (eq != std::string::npos) values[pair.substr(0, eq)] = decode(pair.substr(eq + 1));
        at = end + 1;
      }
      return values;
    }
    return std::nullopt;
  }

 private:
  static std::string decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i] == '+' ? ' ' : text[i];
      }
    }
    return out;
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Waits for the page to leave "starting…", asks the shell for the port, and
// reports both; `api_port` failing is reported too.
std::string probe_script(std::uint16_t report_port) {
  return R"(
(function () {
  function report(values) {
    new Image().src = 'http://127.0.0.1:)" +
         std::to_string(report_port) + R"(/report?' + new URLSearchParams(values);
  }
  function check() {
    var status = document.getElementById('status').textContent;
    if (status === 'starting\u2026') { setTimeout(check, 100); return; }
    window.webkit.messageHandlers.api_port.postMessage({}).then(
      function (port) { report({ status: status, port: String(port), banner: document.getElementById('banner').textContent }); },
      function (error) { report({ status: status, port: 'error: ' + error }); });
  }
  check();
})();
)";
}

struct XWindow {
  Window id = 0;
  XWindowAttributes attributes{};
};

class XServer {
 public:
  XServer() : display_(XOpenDisplay(nullptr)) {}
  ~XServer() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  // The top-level window titled `title`, if one exists.
  std::optional<XWindow> find(const std::string& title) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<XWindow> found;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (title == name) {
          XWindow w{children[i], {}};
          XGetWindowAttributes(display_, w.id, &w.attributes);
          found = w;
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  bool viewable(const std::string& title) {
    auto w = find(title);
    return w && w->attributes.map_state == IsViewable;
  }

  // Distinct colours in the window's area and the share of pixels of `rgb`.
  std::pair<std::size_t, double> colours(const XWindow& w, unsigned long rgb) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), w.attributes.x, w.attributes.y,
                              static_cast<unsigned>(w.attributes.width),
                              static_cast<unsigned>(w.attributes.height), AllPlanes, ZPixmap);
    if (!image) return {0, 0};
    std::set<unsigned long> seen;
    std::size_t matching = 0, total = 0;
    for (int y = 0; y < image->height; y += 2) {
      for (int x = 0; x < image->width; x += 2) {
        unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
        seen.insert(pixel);
        matching += pixel == rgb;
        ++total;
      }
    }
    XDestroyImage(image);
    return {seen.size(), total ? static_cast<double>(matching) / static_cast<double>(total) : 0};
  }

  // What the title-bar close button does: WM_DELETE_WINDOW to the window.
  void request_close(const XWindow& w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w.id;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w.id, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// The tray icon as a tray host sees it: the StatusNotifierItem and its menu
// that the process exports on the session bus, reached with gdbus.
class Tray {
 public:
  // Finds the bus connection of process `pid` that exports the tray icon.
  bool find(pid_t pid) {
    for (const auto& name : matches(bus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus.ListNames", ""), R"('(:1\.[0-9]+)')")) {
      auto owner = matches(bus("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.GetConnectionUnixProcessID", name), R"(uint32 ([0-9]+))");
      if (owner.empty() || owner[0] != std::to_string(pid)) continue;
      if (bus(name, ITEM, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem Title").empty()) continue;
      name_ = name;
      return true;
    }
    return false;
  }
  // What tray hosts show as the tooltip.
  std::string title() {
    auto found = matches(bus(name_, ITEM, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem Title"),
                         R"(<'([^']*)'>)");
    return found.empty() ? std::string() : found[0];
  }
  // The menu items' labels in menu order.
  std::vector<std::string> labels() { return matches(layout(), R"('label': <'([^']*)'>)"); }
  // Clicks the menu item labelled `label`; false when there is none.
  bool click(const std::string& label) {
    auto ids = matches(layout(), "\\(([0-9]+), \\{'label': <'" + label + "'>");
    if (ids.empty()) return false;
    bus(name_, MENU, "com.canonical.dbusmenu.Event", ids[0] + " clicked '<0>' 0");
    return true;
  }

 private:
  static constexpr const char* ITEM = "/org/ayatana/NotificationItem/glimmet";
  static constexpr const char* MENU = "/org/ayatana/NotificationItem/glimmet/Menu";

  std::string layout() { return bus(name_, MENU, "com.canonical.dbusmenu.GetLayout", "0 -1 '[]'"); }

  static std::string bus(const std::string& dest, const std::string& path, const std::string& method,
                         const std::string& args) {
    std::string command = "gdbus call --session --dest " + dest + " --object-path " + path + " --method " + method +
                          " -- " + args + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      std::array<char, 4096> buffer;
      while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
      pclose(pipe);
    }
    return out;
  }
  static std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
      found.push_back((*it)[1]);
    return found;
  }
  std::string name_;
};

bool eventually(const std::function<bool()>& condition, int seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server: run through CTest (xvfb-run)";
    ASSERT_TRUE(x_.open());
    std::ofstream(script_.path() / "probe.js") << probe_script(listener_.port());
  }
  std::vector<std::pair<std::string, std::string>> env(const TempDir* config = nullptr) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"GLIMMET_TEST_PAGE_SCRIPT", (script_.path() / "probe.js").string()}};
    if (config) values.emplace_back("XDG_CONFIG_HOME", config->path().string());
    return values;
  }

  XServer x_;
  TempDir script_;
  ReportListener listener_;
};

TEST_F(WindowTest, ShowsThePageHidesOnCloseAndObeysTheTray) {
  GlimmetProcess glimmet({"--demo-camera"}, 0, env());
  ASSERT_TRUE(glimmet.wait_ready()) << glimmet.stderr_text();

  auto report = listener_.wait(90);
  ASSERT_TRUE(report) << "the page never reported; stderr: " << glimmet.stderr_text();
  EXPECT_EQ((*report)["status"], "ready") << (*report)["banner"];
  EXPECT_EQ((*report)["port"], std::to_string(glimmet.port()));

  auto window = x_.find("Glimmet");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->attributes.map_state, IsViewable);
  EXPECT_EQ(window->attributes.width, 760);
  EXPECT_EQ(window->attributes.height, 720);
  // The page is drawn: its dark background fills much of the window, and
  // text and controls add many more colours. A blank window has one or two.
  // The web process paints a moment after the page's script has run.
  std::pair<std::size_t, double> seen;
  bool drawn = eventually([&] {
    seen = x_.colours(*window, 0x0d0f11);
    return seen.first > 16 && seen.second > 0.15;
  }, 30);
  EXPECT_TRUE(drawn) << seen.first << " colours, background share " << seen.second;

  Tray tray;
  ASSERT_TRUE(eventually([&] { return tray.find(glimmet.pid()); }, 10));
  EXPECT_EQ(tray.title(), "Glimmet — eyes on :" + std::to_string(glimmet.port()));
  EXPECT_EQ(tray.labels(), (std::vector<std::string>{"Open Glimmet", "Quit"}));

  x_.request_close(*window);
  EXPECT_TRUE(eventually([&] { return !x_.viewable("Glimmet"); }, 10));
  EXPECT_TRUE(glimmet.running());
  EXPECT_EQ(http_get(glimmet.port(), "/api/health").status, 200u);
  auto hidden = x_.find("Glimmet");
  ASSERT_TRUE(hidden) << "closing hides the window; it is not destroyed";

  // "Open Glimmet" brings back the same window.
  ASSERT_TRUE(tray.click("Open Glimmet"));
  EXPECT_TRUE(eventually([&] { return x_.viewable("Glimmet"); }, 10));
  EXPECT_EQ(x_.find("Glimmet")->id, window->id);

  // "Quit" ends the process with status 0.
  ASSERT_TRUE(tray.click("Quit"));
  EXPECT_TRUE(eventually([&] { return !glimmet.running(); }, 10));
  EXPECT_EQ(glimmet.stop(SIGKILL), 0);
}

TEST_F(WindowTest, StartMinimisedShowsNoWindow) {
  TempDir config;
  std::filesystem::create_directories(config.path() / "glimmet");
  std::ofstream(config.path() / "glimmet" / "settings.json") << R"({"startMinimised": true})";
  GlimmetProcess glimmet({"--demo-camera"}, 0, env(&config));
  ASSERT_TRUE(glimmet.wait_ready()) << glimmet.stderr_text();
  // The page still starts behind the hidden window and answers api_port.
  auto report = listener_.wait(90);
  ASSERT_TRUE(report) << glimmet.stderr_text();
  EXPECT_EQ((*report)["port"], std::to_string(glimmet.port()));
  EXPECT_FALSE(x_.viewable("Glimmet"));
  Tray tray;
  ASSERT_TRUE(eventually([&] { return tray.find(glimmet.pid()); }, 10));
  ASSERT_TRUE(tray.click("Open Glimmet"));
  EXPECT_TRUE(eventually([&] { return x_.viewable("Glimmet"); }, 10));
  // A signal ends a windowed run as Quit does: through the exit path, status 0.
  EXPECT_EQ(glimmet.stop(SIGTERM), 0);
}

// Another program holds the port: one line on standard error, and the window
// and tray go on, the page showing that the service does not answer.
TEST_F(WindowTest, PortHeldByAnotherProgramKeepsWindowAndTray) {
  int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
  std::uint16_t port = ntohs(address.sin_port);
  // The other program hangs up on every connection.
  std::thread holder([other] {
    for (int client; (client = ::accept4(other, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(client);
  });
  struct Closer {
    int fd;
    std::thread& holder;
    ~Closer() {
      ::shutdown(fd, SHUT_RDWR);
      holder.join();
      ::close(fd);
    }
  } closer{other, holder};
  GlimmetProcess glimmet({"--demo-camera"}, port, env());
  ASSERT_TRUE(glimmet.wait_stderr("\n", 30)) << glimmet.stderr_text();
  auto text = glimmet.stderr_text();
  EXPECT_EQ(text.rfind("[glimmet] the control plane could not start: bind 127.0.0.1:" + std::to_string(port) + ": ",
                       0),
            0u)
      << text;

  auto report = listener_.wait(90);
  ASSERT_TRUE(report) << "the page never reported; stderr: " << glimmet.stderr_text();
  EXPECT_EQ((*report)["status"], "offline");
  EXPECT_EQ((*report)["banner"].rfind("Glimmet's camera service is not answering: ", 0), 0u) << (*report)["banner"];
  EXPECT_EQ((*report)["port"], std::to_string(port));
  EXPECT_TRUE(eventually([&] { return x_.viewable("Glimmet"); }, 10));
  Tray tray;
  ASSERT_TRUE(eventually([&] { return tray.find(glimmet.pid()); }, 10));
  EXPECT_TRUE(glimmet.running());
  EXPECT_EQ(glimmet.stderr_text(), text) << "nothing more is written";
  ASSERT_TRUE(tray.click("Quit"));
  EXPECT_TRUE(eventually([&] { return !glimmet.running(); }, 10));
  EXPECT_EQ(glimmet.stop(SIGKILL), 0);
}

TEST(WindowShell, NoDisplayFallsBackToHeadless) {
  // Without DISPLAY and WAYLAND_DISPLAY there is no window: the control
  // plane alone, exactly as with --headless.
  GlimmetProcess glimmet({}, 0, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(glimmet.wait_ready()) << glimmet.stderr_text();
  EXPECT_EQ(glimmet.stop(SIGTERM), 0);
  EXPECT_EQ(glimmet.stderr_text(), "");
}

TEST(WindowShell, AShellThatCannotBeBuiltStopsTheProcess) {
  GlimmetProcess glimmet({}, 0, {{"DISPLAY", ":4242"}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(glimmet.wait_stderr("\n")) << glimmet.stderr_text();
  EXPECT_EQ(glimmet.stderr_text().rfind("Glimmet failed to start", 0), 0u) << glimmet.stderr_text();
  EXPECT_TRUE(eventually([&] { return !glimmet.running(); }, 10));
  EXPECT_NE(glimmet.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace glimmet
