// Waiting for a change or for stillness, over POST /api/watch, the command
// line and the MCP tool, against a network camera whose picture switches.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "camera/camera_fixture.h"
#include "image/encode.h"
#include "cli/run_cli.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

using Json = nlohmann::json;
using clock = std::chrono::steady_clock;

// A flat grey 320x240 picture with a bright square at (x, y) unless x < 0.
std::string picture(int square_x, int square_y = 100) {
  const std::uint32_t w = 320, h = 240;
  std::string yuyv(std::size_t(w) * h * 2, char(128));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      bool bright = square_x >= 0 && int(x) >= square_x && int(x) < square_x + 60 && int(y) >= square_y &&
                    int(y) < square_y + 60;
      yuyv[(std::size_t(y) * w + x) * 2] = char(bright ? 235 : 60);
    }
  return *image::yuyv_to_jpeg(yuyv, w, h);
}

// An HTTP snapshot camera on loopback that answers `before` until `switch_after`
// has passed since it started, then `after`.
class SwitchingCamera {
 public:
  SwitchingCamera(std::string before, std::string after, std::chrono::milliseconds switch_after)
      : before_(std::move(before)), after_(std::move(after)), switch_at_(clock::now() + switch_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SwitchingCamera() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/shot.jpg"; }
  clock::time_point switch_at() const { return switch_at_; }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, std::size_t(got));
      }
      const std::string& jpeg = clock::now() < switch_at_ ? before_ : after_;
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(jpeg.size()) + "\r\nConnection: close\r\n\r\n" + jpeg;
      for (std::size_t sent = 0; sent < answer.size();) {
        ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
      }
      ::close(fd);
    }
  }

  std::string before_, after_;
  clock::time_point switch_at_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void register_camera(InProcessServer& server, const std::string& url) {
  ASSERT_EQ(http_post_json(server.port(), "/api/sources", Json{{"name", "desk"}, {"url", url}}.dump()).status, 200u);
}

TEST(Watch, UntilChangeAnswersTheNewPictureSoonAfterTheSwitch) {
  InProcessServer server;
  const std::string before = picture(-1), after = picture(40);
  SwitchingCamera camera(before, after, std::chrono::seconds(2));
  register_camera(server, camera.url());

  auto r = http_post_json(server.port(), "/api/watch", R"({"device":"net:desk","until":"change","timeout":10})");
  auto answered = clock::now();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, after);
  EXPECT_EQ(r.header("x-glimmet-device"), "net:desk");
  EXPECT_GT(std::stod(r.header("x-glimmet-watch-difference")), 8.0);
  EXPECT_GE(answered, camera.switch_at());
  std::printf("[ figure ] watch reaction: %lld ms after the switch, %s frames\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(answered - camera.switch_at()).count()),
              r.header("x-glimmet-watch-frames").c_str());
}

TEST(Watch, ARegionSeesOnlyItsPartAndTheTimeoutSaysSo) {
  InProcessServer server;
  // The square moves within the left half; the right half never changes.
  // The switch comes after the first watch has timed out, during the second.
  SwitchingCamera camera(picture(10), picture(80), std::chrono::milliseconds(2500));
  register_camera(server, camera.url());

  auto right = http_post_json(server.port(), "/api/watch",
                              R"({"device":"net:desk","until":"change","timeout":1.5,"region":[160,0,160,240]})");
  EXPECT_EQ(right.status, 504u) << right.body;
  std::string error = Json::parse(right.body)["error"];
  EXPECT_EQ(error.rfind("the picture of net:desk did not change within 1.5 s (", 0), 0u) << error;
  EXPECT_NE(error.find("threshold 8.0)"), std::string::npos) << error;

  auto left = http_post_json(server.port(), "/api/watch",
                             R"({"device":"net:desk","until":"change","timeout":5,"region":[0,0,160,240]})");
  EXPECT_EQ(left.status, 200u) << left.body;

  struct Case {
    const char* body;
    unsigned status;
    const char* says;
  } refusals[] = {
      {R"({"device":"net:desk","until":"soon"})", 422, "`until` is change or still"},
      {R"({"device":"net:desk","timeout":0})", 422, "`timeout` is a number of seconds from 0.1 to 600"},
      {R"({"device":"net:desk","region":[300,0,100,10]})", 400, "does not lie within the 320x240 picture"},
  };
  for (const auto& c : refusals) {
    auto r = http_post_json(server.port(), "/api/watch", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
  }
}

TEST(Watch, UntilStillWaitsForASecondWithoutChangeFromTheCommandLine) {
  InProcessServer server;
  // The square jumps at 0.6 s and then stays: still is a second after that.
  SwitchingCamera camera(picture(-1), picture(200), std::chrono::milliseconds(600));
  register_camera(server, camera.url());
  TempDir cwd;
  auto run = run_cli({"watch", "--device", "net:desk", "--until", "still", "--timeout", "10", "--json"},
                     server.port(), cwd.path());
  ASSERT_EQ(run.status, 0) << run.err;
  Json line = Json::parse(run.out);
  EXPECT_EQ(line["until"], "still");
  EXPECT_EQ(line["frame"]["device"], "net:desk");
  EXPECT_GE(line["waitedMs"].get<long long>(), 1000);
  EXPECT_GE(clock::now() - camera.switch_at(), std::chrono::milliseconds(1000));
  std::ifstream file(cwd.path() / "watch.jpg", std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, picture(200));

  // Mistakes are usage errors before anything is asked.
  auto bad = run_cli({"watch", "--until", "later"}, server.port(), cwd.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--until takes change or still"), std::string::npos) << bad.err;
  auto timeout = run_cli({"watch", "--device", "net:desk", "--until", "change", "--timeout", "0.5"}, server.port(),
                         cwd.path());
  EXPECT_EQ(timeout.status, 1);
  EXPECT_NE(timeout.err.find("did not change within 0.5 s"), std::string::npos) << timeout.err;
}

}  // namespace
}  // namespace glimmet::test
