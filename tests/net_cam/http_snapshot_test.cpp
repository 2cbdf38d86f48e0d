// The HTTP snapshot/MJPEG client against a real camera server on loopback:
// the request bytes, the status rule, the raw-body frame search, the limits
// and every failure message.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net_cam/fetch_network_frame.h"
#include "camera/decoded_jpeg.h"
#include "net_cam/http_snapshot.h"
#include "support/http_client.h"
#include "support/jpeg_forms.h"
#include "support/run_sync.h"
#include "support/test_camera.h"

namespace glimmet::net_cam {
namespace {

using test::CameraMode;
using test::TestCamera;

TEST(HttpSnapshot, SendsExactRequestAndReturnsTheSnapshot) {
  TestCamera camera(CameraMode::Snapshot);
  // Nothing after the authority: the target is "/", and the Host carries no port.
  EXPECT_EQ(http_snapshot(camera.url("")), test::sample_jpeg());
  // Query and fragment go out as written, nothing re-encoded.
  EXPECT_EQ(http_snapshot(camera.url("/shot.jpg?size=big%20one&x=1#f")), test::sample_jpeg());
  auto requests = camera.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string tail = "Host: 127.0.0.1\r\nUser-Agent: glimmet\r\nAccept: image/jpeg\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(requests[0], "GET / HTTP/1.1\r\n" + tail);
  EXPECT_EQ(requests[1], "GET /shot.jpg?size=big%20one&x=1#f HTTP/1.1\r\n" + tail);
}

// A URL stored before the registry refused control characters (an old
// state.json) never becomes a request: no bytes reach the camera. A space is
// sent as %20, never as a break in the request line.
TEST(HttpSnapshot, ControlCharactersNeverReachTheCameraAndSpacesGoOutEncoded) {
  TestCamera camera(CameraMode::Snapshot);
  const std::string refused = "' is not a camera URL — it holds a control character (shown here as \\xNN)";
  struct Case {
    std::string url;
    std::string shown;
  } cases[] = {
      {camera.url("/a\r\nX-Evil: 1\r\n"), camera.url("/a\\x0d\\x0aX-Evil: 1\\x0d\\x0a")},
      {camera.url("/a\nb"), camera.url("/a\\x0ab")},
      {"http://127.0.0.1\r\nX-Evil: 1:" + std::to_string(camera.port()) + "/",
       "http://127.0.0.1\\x0d\\x0aX-Evil: 1:" + std::to_string(camera.port()) + "/"},
      {camera.url("/\x1b[2J\x7f"), camera.url("/\\x1b[2J\\x7f")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_snapshot(c.url), fail("'" + c.shown + refused)) << c.shown;
    // fetch_network_frame checks before choosing the scheme: RTSP is never run either.
    std::string rtsp = "rtsp" + c.url.substr(4);
    EXPECT_EQ(test::run_sync(fetch_network_frame(glimmet::test::blocking_pool(), rtsp)),
              fail("'rtsp" + c.shown.substr(4) + refused));
  }
  EXPECT_TRUE(camera.requests().empty());

  EXPECT_EQ(http_snapshot(camera.url("/snap shot.jpg?q=a b")), test::sample_jpeg());
  auto requests = camera.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /snap%20shot.jpg?q=a%20b HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << requests[0];
}

TEST(HttpSnapshot, AnswersOfTheCamera) {
  const std::string half_image_message = "the camera closed the connection before sending a full JPEG";
  struct Case {
    CameraMode mode;
    Result<std::string> expected;
  } cases[] = {
      // Header block split inside CR LF CR LF, image end marker split across reads.
      {CameraMode::SplitReads, test::sample_jpeg()},
      // Any status line holding " 200" is accepted; bytes before FF D8 and after
      // the image's FF D9 are not part of the frame.
      {CameraMode::Http10, test::sample_jpeg()},
      {CameraMode::Unauthorized, fail("the camera answered 'HTTP/1.1 401 Unauthorized', not 200 OK")},
      {CameraMode::HeadersThenClose, fail(half_image_message)},
      {CameraMode::CloseBeforeHeaders, fail("the camera sent no HTTP response")},
  };
  for (const auto& c : cases) {
    TestCamera camera(c.mode);
    EXPECT_EQ(http_snapshot(camera.url()), c.expected) << static_cast<int>(c.mode);
  }
}

TEST(HttpSnapshot, EndlessMjpegYieldsFirstFrameAndClosesTheConnection) {
  TestCamera camera(CameraMode::Mjpeg);
  EXPECT_EQ(http_snapshot(camera.url("/video")), TestCamera::mjpeg_frame(0));
  EXPECT_TRUE(camera.wait_closed_by_client(10));
}

// Files as cameras write them, served as a snapshot and as every part of an
// MJPEG stream: each comes back whole (the MJPEG frame without Huffman tables
// with the standard ones), and decodes.
TEST(HttpSnapshot, FilesOfOtherProgramsComeBackWhole) {
  auto forms = test::jpeg_forms();
  std::string plain(test::jpeg_file("plain.jpg"));
  // A stream whose first frame was cut short in its coded data: the next one.
  forms.push_back({"a frame cut short, then a whole one", plain.substr(0, 1000) + "\r\n--frame\r\n\r\n" + plain, plain});
  for (const auto& form : forms) {
    for (CameraMode mode : {CameraMode::Snapshot, CameraMode::MjpegOf}) {
      TestCamera camera(mode, form.bytes);
      auto frame = http_snapshot(camera.url());
      ASSERT_TRUE(frame) << form.name << ": " << frame.error();
      EXPECT_EQ(*frame, form.frame) << form.name;
    }
    auto image = test::decode_jpeg(form.frame);
    EXPECT_TRUE(image.ok) << form.name << ": " << image.error;
    EXPECT_EQ(image.width, test::JpegForm::WIDTH) << form.name;
    EXPECT_EQ(image.height, test::JpegForm::HEIGHT) << form.name;
  }
}

TEST(HttpSnapshot, StopsAfter25MegabytesWithoutAFrame) {
  TestCamera camera(CameraMode::Flood);
  EXPECT_EQ(http_snapshot(camera.url()),
            fail("read 25 MB without a complete JPEG frame — is this an MJPEG camera URL?"));
  EXPECT_TRUE(camera.wait_closed_by_client(10));
}

// The one test that waits for the real 8-second receive limit.
TEST(HttpSnapshot, SilentCameraTimesOut) {
  TestCamera camera(CameraMode::Silence);
  EXPECT_EQ(http_snapshot(camera.url()), fail("the camera did not send a frame in time (8s)"));
}

// A listener whose accept queue is full drops further connection attempts, as
// an address that swallows packets would: the attempt ends at its own bound.
TEST(HttpSnapshot, ConnectionAttemptIsBounded) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    queued.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string authority = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  EXPECT_EQ(http_snapshot("http://" + authority + "/shot.jpg"),
            fail("cannot reach the camera at " + authority + ": connection timed out after 8s"));
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

TEST(HttpSnapshot, UnreachableAddresses) {
  // Nothing listens there: refused at once.
  std::uint16_t port = test::free_port();
  std::string authority = "127.0.0.1:" + std::to_string(port);
  auto refused = http_snapshot("http://" + authority + "/shot.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot reach the camera at " + authority + ": Connection refused");

  // No port: there is no default port 80, the authority does not resolve.
  auto bare = http_snapshot("http://camera.invalid/shot.jpg");
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().starts_with("cannot reach the camera at camera.invalid: ")) << bare.error();

  // A literal IPv6 socket address is used as is ([::1] with nothing listening).
  auto v6 = http_snapshot("http://[::1]:" + std::to_string(port) + "/");
  ASSERT_FALSE(v6);
  EXPECT_TRUE(v6.error().starts_with("cannot reach the camera at [::1]:" + std::to_string(port) + ": ")) << v6.error();
}

TEST(FetchNetworkFrame, DispatchesByScheme) {
  TestCamera camera(CameraMode::Snapshot);
  EXPECT_EQ(test::run_sync(fetch_network_frame(glimmet::test::blocking_pool(), camera.url())), test::sample_jpeg());

  const std::string https =
      "https camera URLs are not supported yet — a phone on your own network serves plain http (e.g. "
      "http://192.168.x.x:8080/shot.jpg). Use that, or an rtsp:// URL.";
  auto not_camera = [](const std::string& url) {
    return "'" + url + "' is not a camera URL. Expected http://…/shot.jpg (a phone IP-webcam app) or rtsp://…";
  };
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      {"https://192.168.1.5/shot.jpg", https},
      {"https://", https},
      {"HTTP://127.0.0.1:1/", not_camera("HTTP://127.0.0.1:1/")},
      {"ftp://cam/x", not_camera("ftp://cam/x")},
      {" http://127.0.0.1:1/", not_camera(" http://127.0.0.1:1/")},  // not trimmed again here
      {"", not_camera("")},
  };
  for (const auto& c : cases) EXPECT_EQ(test::run_sync(fetch_network_frame(glimmet::test::blocking_pool(), c.url)), fail(c.message)) << c.url;
}

}  // namespace
}  // namespace glimmet::net_cam
