// One slow source never stalls another, over real HTTP: webcam work waits on
// the camera worker, network frames keep their own threads, the camera queue
// is bounded, abandoned requests are dropped, and a source that points back at
// Glimmet fails in one hop.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "camera_fixture.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/test_camera.h"

namespace glimmet::test {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Waits until the camera worker holds `jobs` jobs (queued or running).
bool wait_for_camera_jobs(Runtime& runtime, std::size_t jobs) {
  for (int i = 0; i < 500; ++i) {
    if (runtime.camera_jobs() >= jobs) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void wait_until_camera_idle(Runtime& runtime) {
  for (int i = 0; i < 3000 && runtime.camera_jobs() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Isolation, NetworkFramesStayFastWhileWebcamWorkIsQueuedAndTheQueueIsBounded) {
  install_emulated({camera::EmulatedCameraConfig{}}, /*paced=*/true);
  InProcessServer server;
  server.app().cameras = emulated_service();
  TestCamera phone(CameraMode::Snapshot);
  ASSERT_EQ(http_post_json(server.port(), "/api/sources", json{{"name", "phone"}, {"url", phone.url()}}.dump()).status,
            200u);
  auto net_frame_seconds = [&] {
    auto start = Clock::now();
    auto r = http_get(server.port(), "/api/frame.jpg?device=net:phone");
    EXPECT_EQ(r.status, 200u) << r.body;
    return seconds_since(start);
  };
  double unloaded = 0;
  for (int i = 0; i < 3; ++i) unloaded = std::max(unloaded, net_frame_seconds());

  // A sweep holds the camera for seconds; 20 frame requests pile up behind it.
  std::vector<std::thread> clients;
  std::vector<HttpResult> frames(20);
  clients.emplace_back([&] { EXPECT_EQ(http_post_json(server.port(), "/api/focus", R"({"device":"0"})").status, 200u); });
  ASSERT_TRUE(wait_for_camera_jobs(*server.app().runtime, 1));
  for (std::size_t i = 0; i < frames.size(); ++i)
    clients.emplace_back([&, i] { frames[i] = http_get(server.port(), "/api/frame.jpg?device=0&width=640&height=480"); });
  ASSERT_TRUE(wait_for_camera_jobs(*server.app().runtime, 8));

  double loaded = 0;
  for (int i = 0; i < 3; ++i) loaded = std::max(loaded, net_frame_seconds());
  EXPECT_LT(loaded, std::max(20 * unloaded, 0.2)) << "unloaded " << unloaded << " s";
  EXPECT_GE(server.app().runtime->camera_jobs(), 1u) << "the webcam work was over before the network frames were asked";

  for (auto& t : clients) t.join();
  int served = 0, refused = 0;
  for (const auto& r : frames) {
    if (r.status == 200u) {
      ++served;
    } else {
      ++refused;
      EXPECT_EQ(r.status, 503u);
      EXPECT_EQ(json::parse(r.body), json({{"error", "The camera is busy with other requests; try again in a moment."}}));
    }
  }
  // Eight places, one of them the sweep's: at least seven frames are served
  // and what finds the queue full is refused at once.
  EXPECT_GE(served, 7);
  EXPECT_GE(refused, 1);
}

TEST(Isolation, ClientsThatLeaveLeaveNoCameraJobBehind) {
  auto cameras = install_emulated({camera::EmulatedCameraConfig{}}, /*paced=*/true);
  InProcessServer server;
  server.app().cameras = emulated_service();
  std::thread sweep([&] { EXPECT_EQ(http_post_json(server.port(), "/api/focus", R"({"device":"0"})").status, 200u); });
  ASSERT_TRUE(wait_for_camera_jobs(*server.app().runtime, 1));

  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> leaving;
  const std::string request = "GET /api/frame.jpg?device=0 HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(server.port()) + "\r\n\r\n";
  for (int i = 0; i < 5; ++i) {
    auto& socket = leaving.emplace_back(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
    boost::asio::write(socket, boost::asio::buffer(request));
  }
  ASSERT_TRUE(wait_for_camera_jobs(*server.app().runtime, 6));
  for (auto& socket : leaving) socket.close();
  sweep.join();

  auto r = http_get(server.port(), "/api/frame.jpg?device=0&width=640&height=480");
  EXPECT_EQ(r.status, 200u);
  wait_until_camera_idle(*server.app().runtime);
  // The sweep's stream and the last request's: none for the five that left.
  EXPECT_EQ(cameras->streams_started(0), 2);
}

TEST(Isolation, ASourceThatPointsBackAtGlimmetFailsInOneHop) {
  install_emulated({});
  InProcessServer server;
  server.app().cameras = emulated_service();
  std::string self = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/frame.jpg?device=net:loop";
  ASSERT_EQ(http_post_json(server.port(), "/api/sources", json{{"name", "loop"}, {"url", self}}.dump()).status, 200u);
  const std::string loop =
      "net:loop was asked for by Glimmet itself: the source points back at this Glimmet (a loop). Register the "
      "camera's own address, not Glimmet's.";

  // What the source's own fetch meets: Glimmet's requests say who they are.
  auto inner = http_get(server.port(), "/api/frame.jpg?device=net:loop", {{"User-Agent", "glimmet"}});
  EXPECT_EQ(inner.status, 400u);
  EXPECT_EQ(json::parse(inner.body), json({{"error", loop}}));

  auto before = server.connections_accepted();
  auto outer = http_get(server.port(), "/api/frame.jpg?device=net:loop");
  EXPECT_NE(outer.status, 200u);
  EXPECT_NE(outer.body.find("400 Bad Request"), std::string::npos) << outer.body;
  // The request itself and the one fetch it made: nothing deeper.
  EXPECT_EQ(server.connections_accepted() - before, 2u);

  // Other clients that happen to be Glimmet still get webcams and other sources.
  EXPECT_EQ(http_get(server.port(), "/api/devices", {{"User-Agent", "glimmet"}}).status, 200u);
}

}  // namespace
}  // namespace glimmet::test
