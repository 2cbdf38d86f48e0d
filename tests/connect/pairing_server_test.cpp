// The pairing endpoints, the pairing server's routes and the frame stream over
// real TLS on loopback. The pairing server listens on 127.0.0.1 here
// (GLIMMET_TEST_PAIRING_ADDRESS) instead of the local-network address.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "connect/pairing.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/jpeg_forms.h"
#include "support/tiny_jpeg.h"
#include "tls_client.h"

namespace glimmet {
namespace {

using json = nlohmann::json;
using namespace test;
using namespace std::chrono_literals;

const std::string HOST = "127.0.0.1";
const Headers FORM = {{"content-type", "application/x-www-form-urlencoded"}};

// Waits for `done` to hold, for at most ten seconds.
template <class F>
bool eventually(F done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A real JPEG whose comment is `marker`.
std::string jpeg(const std::string& marker) { return tiny_jpeg(marker); }

// A real JPEG of exactly `size` bytes: `fill` bytes after its one coded block,
// which decoders skip.
std::string jpeg_of_size(std::size_t size, char fill) {
  std::string jpeg = tiny_jpeg();
  jpeg.insert(jpeg.size() - 2, size - jpeg.size(), fill);
  return jpeg;
}

class Pairing : public ::testing::Test {
 protected:
  ScopedEnv address_{"GLIMMET_TEST_PAIRING_ADDRESS", "127.0.0.1"};
  InProcessServer server_;

  json status() { return json::parse(http_get(server_.port(), "/api/connect/status").body); }

  // Starts a session; its port and token.
  std::pair<std::uint16_t, std::string> start() {
    auto r = http_request(server_.port(), "POST", "/api/connect/start");
    EXPECT_EQ(r.status, 200) << r.body;
    auto info = json::parse(r.body)["info"];
    std::string url = info["url"];
    return {info["port"].get<std::uint16_t>(), url.substr(url.find("?t=") + 3)};
  }

  std::optional<std::string> frame_of(const std::string& name) {
    auto frame = server_.app().live.latest_frame_of(name);
    if (!frame) return std::nullopt;
    return **frame;
  }
};

TEST_F(Pairing, StatusStartStopAndQrThroughTheControlPlane) {
  EXPECT_EQ(status(), json::parse(R"({"active":false,"liveDevice":null,"registered":false})"));
  auto qr = http_get(server_.port(), "/api/connect/qr.svg");
  EXPECT_EQ(qr.status, 404);
  EXPECT_EQ(json::parse(qr.body), json::parse(R"({"error":"no pairing session is open"})"));

  // A body and a query are ignored.
  auto first = http_request(server_.port(), "POST", "/api/connect/start?nonce=1", "junk");
  ASSERT_EQ(first.status, 200) << first.body;
  auto body = json::parse(first.body);
  ASSERT_EQ(body.size(), 1u);
  auto info = body["info"];
  EXPECT_EQ(info["ip"], "127.0.0.1");
  std::uint16_t port = info["port"];
  EXPECT_TRUE(std::regex_match(info["url"].get<std::string>(),
                               std::regex("https://127\\.0\\.0\\.1:" + std::to_string(port) + "/\\?t=[0-9a-f]{32}")));

  // A second start changes nothing.
  EXPECT_EQ(json::parse(http_request(server_.port(), "POST", "/api/connect/start").body), body);
  EXPECT_EQ(status(), (json{{"active", true}, {"info", info}, {"liveDevice", nullptr}, {"registered", false}}));

  qr = http_get(server_.port(), "/api/connect/qr.svg?nonce=2");
  EXPECT_EQ(qr.status, 200);
  EXPECT_EQ(qr.header("content-type"), "image/svg+xml");
  EXPECT_EQ(qr.header("cache-control"), "no-store, max-age=0");
  EXPECT_TRUE(qr.body.starts_with("<?xml version=\"1.0\" standalone=\"yes\"?><svg "));

  // The pairing server answers on the session's port.
  EXPECT_EQ(https_request(HOST, port, "GET", "/").status, 200);

  for (int i = 0; i < 2; ++i) {
    auto stop = http_request(server_.port(), "POST", "/api/connect/stop");
    EXPECT_EQ(stop.status, 200);
    EXPECT_EQ(json::parse(stop.body), json::parse(R"({"active":false})"));
  }
  EXPECT_EQ(http_get(server_.port(), "/api/connect/qr.svg").status, 404);
  EXPECT_EQ(status(), json::parse(R"({"active":false,"liveDevice":null,"registered":false})"));
  EXPECT_TRUE(eventually([&] { return !port_open(port); })) << "the old server still listens";

  // A new start makes a new token.
  auto again = json::parse(http_request(server_.port(), "POST", "/api/connect/start").body)["info"];
  EXPECT_NE(again["url"], info["url"]);
}

TEST_F(Pairing, PagesAndRouteTableNeedNoToken) {
  auto [port, token] = start();
  auto camera = https_request(HOST, port, "GET", "/");
  EXPECT_EQ(camera.status, 200);
  EXPECT_EQ(camera.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(camera.body.find("<title>Glimmet — this phone as a camera</title>"), std::string::npos);
  auto manual = https_request(HOST, port, "GET", "/manual?t=whatever");
  EXPECT_EQ(manual.status, 200);
  EXPECT_NE(manual.body.find("<title>Connect a phone to Glimmet</title>"), std::string::npos);

  auto head = https_request(HOST, port, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");

  struct Case {
    std::string method, target;
    unsigned status;
    std::string allow;
  } cases[] = {
      {"GET", "/nothing", 404, ""},       {"GET", "/manual/", 404, ""},  {"POST", "/", 405, "GET, HEAD"},
      {"GET", "/register", 405, "POST"},  {"POST", "/stream", 405, "GET, HEAD"},
  };
  for (const auto& c : cases) {
    auto r = https_request(HOST, port, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("allow"), c.allow);
  }
}

TEST_F(Pairing, RegisterChecksFormThenTokenThenSource) {
  auto [port, token] = start();
  auto post = [&, port = port](const std::string& body, const Headers& headers = FORM) {
    return https_request(HOST, port, "POST", "/register", body, headers);
  };

  auto r = post("token=" + token + "&name=phone&url=http://x", {});
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.body, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  r = post("token=" + token + "&name=phone");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "Failed to deserialize form body: missing field `url`");
  r = post("token=" + token + "&name=a&name=b&url=http://x");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "Failed to deserialize form body: duplicate field `name`");

  // A stale link registers nothing, and its status does not call it a success.
  r = post("token=0123&name=phone&url=http%3A%2F%2F10.0.0.9%3A8080%2Fshot.jpg");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<h1>Link expired</h1><p>This pairing code is no longer valid. Start pairing again from "
                        "Glimmet.</p>"),
            std::string::npos);
  EXPECT_TRUE(server_.app().store.copy().sources.empty());

  // The registry's message, escaped: the URL holds &, < and >. The page says
  // so, and the status does not call it a success.
  r = post("token=" + token + "&name=phone&url=" + "ftp%3A%2F%2Fa%26b%3Cc%3E");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<h1>Could not connect</h1><p>'ftp://a&amp;b&lt;c&gt;' is not a camera URL — expected "
                        "http://, https:// or rtsp://</p>"),
            std::string::npos)
      << r.body;
  // A URL with CR LF (which would become a header line at the camera) is refused.
  r = post("token=" + token + "&name=phone&url=" + "http%3A%2F%2Fh%2Fa%0D%0AX-Evil%3A%201");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("<h1>Could not connect</h1><p>'http://h/a\\x0d\\x0aX-Evil: 1' is not a camera URL — it "
                        "holds a control character (shown here as \\xNN)</p>"),
            std::string::npos)
      << r.body;
  EXPECT_TRUE(server_.app().store.copy().sources.empty());
  EXPECT_EQ(status()["registered"], false);

  r = post("token=" + token + "&name=+phone+&url=http%3A%2F%2F10.0.0.9%3A8080%2Fshot.jpg");
  EXPECT_NE(r.body.find("<h1>Connected</h1><p>Your phone is now a camera in Glimmet. You can close this page.</p>"),
            std::string::npos);
  EXPECT_EQ(server_.app().store.copy().sources, (std::vector<Source>{{"phone", "http://10.0.0.9:8080/shot.jpg"}}));
  std::ifstream saved(server_.config_dir() / "state.json");
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("http://10.0.0.9:8080/shot.jpg"), std::string::npos);
  EXPECT_EQ(status()["registered"], true);
}

TEST_F(Pairing, StreamRefusalsOverTheWire) {
  auto [port, token] = start();
  const Headers upgrade = {{"connection", "Upgrade"},
                           {"upgrade", "websocket"},
                           {"sec-websocket-version", "13"},
                           {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto refusal = https_request(HOST, port, "GET", "/stream?name=phone", "", upgrade);
  EXPECT_EQ(refusal.status, 400);
  EXPECT_EQ(refusal.body, "Failed to deserialize query string: missing field `t`");
  refusal = https_request(HOST, port, "GET", "/stream?t=" + token + "0", "", upgrade);
  EXPECT_EQ(refusal.status, 403);
  EXPECT_EQ(refusal.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(refusal.body, "bad pairing token");
  EXPECT_FALSE(WsClient::connect(HOST, port, "/stream?t=" + token.substr(0, 31))) << "a real client is refused too";

  auto head = https_request(HOST, port, "HEAD", "/stream?t=" + token);
  EXPECT_EQ(head.status, 405);
  EXPECT_EQ(head.header("content-type"), "text/plain; charset=utf-8");
  auto plain = https_request(HOST, port, "GET", "/stream?t=" + token);
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, "Connection header did not include 'upgrade'");
  auto two = upgrade;
  two[1].second = "h2c, websocket";
  refusal = https_request(HOST, port, "GET", "/stream?t=" + token, "", two);
  EXPECT_EQ(refusal.status, 400);
  EXPECT_EQ(refusal.body, "`Upgrade` header did not include 'websocket'");
  auto no_key = https_request(HOST, port, "GET", "/stream?t=" + token,
                              "", {{"connection", "Upgrade"}, {"upgrade", "websocket"}, {"sec-websocket-version", "13"}});
  EXPECT_EQ(no_key.body, "`Sec-WebSocket-Key` header missing");
  EXPECT_TRUE(server_.app().live.connected_names().empty());
}

TEST_F(Pairing, StreamKeepsOnlyJpegMessagesAndNeverClosesForOthers) {
  auto [port, token] = start();
  auto ws = WsClient::connect(HOST, port, "/stream?t=" + token);
  ASSERT_TRUE(ws);
  ASSERT_TRUE(eventually([&] { return status()["liveDevice"] == "live:phone"; }));
  EXPECT_FALSE(frame_of("phone")) << "no frame before the first message";

  EXPECT_TRUE(ws->send_binary(std::string("\xFF\xD8\x00", 3)));       // too short
  EXPECT_TRUE(ws->send_binary("GIF89a not a jpeg"));                  // another format
  EXPECT_TRUE(ws->send_text("a text message"));                       // text
  EXPECT_TRUE(ws->send_binary(jpeg("first")));
  ASSERT_TRUE(eventually([&] { return frame_of("phone").has_value(); }));
  EXPECT_EQ(*frame_of("phone"), jpeg("first")) << "the dropped messages were not kept";
  // The start of a JPEG without its image, and an image cut short: dropped.
  EXPECT_TRUE(ws->send_binary(std::string("\xFF\xD8\xFF\xE0", 4)));
  EXPECT_TRUE(ws->send_binary(jpeg("second").substr(0, jpeg("second").size() - 1)));
  EXPECT_FALSE(ws->closed_within(100ms));
  EXPECT_EQ(*frame_of("phone"), jpeg("first"));

  ws->close();
  EXPECT_TRUE(eventually([&] { return status()["liveDevice"].is_null(); }));
  EXPECT_FALSE(frame_of("phone"));
}

// Files as cameras and photo tools write them, each sent as one message: the
// frame is the whole image (without what follows it, and with the standard
// Huffman tables when it has none).
TEST_F(Pairing, StreamKeepsFilesOfOtherProgramsWhole) {
  auto [port, token] = start();
  auto ws = WsClient::connect(HOST, port, "/stream?t=" + token);
  ASSERT_TRUE(ws);
  for (const auto& form : jpeg_forms()) {
    // Each form after a different frame, so that its own is seen arriving.
    ASSERT_TRUE(ws->send_binary(jpeg(form.name)));
    ASSERT_TRUE(eventually([&] { return frame_of("phone") == jpeg(form.name); })) << form.name;
    ASSERT_TRUE(ws->send_binary(form.bytes));
    EXPECT_TRUE(eventually([&] { return frame_of("phone") == form.frame; })) << form.name;
  }
}

TEST_F(Pairing, StreamNamesFollowTheRule) {
  auto [port, token] = start();
  auto spaced = WsClient::connect(HOST, port, "/stream?t=" + token + "&name=my%20cam!");
  auto none = WsClient::connect(HOST, port, "/stream?name=%21%21&t=" + token);
  auto wide = WsClient::connect(HOST, port, "/stream?t=" + token + "&name=" + std::string(40, 'w'));
  ASSERT_TRUE(spaced && none && wide);
  ASSERT_TRUE(eventually([&] { return server_.app().live.connected_names().size() == 3; }));
  auto names = server_.app().live.connected_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mycam", "phone", std::string(32, 'w')}));
}

TEST_F(Pairing, SecondStreamOfTheSameNameTakesOver) {
  auto [port, token] = start();
  auto first = WsClient::connect(HOST, port, "/stream?t=" + token);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->send_binary(jpeg("one")));
  ASSERT_TRUE(eventually([&] { return frame_of("phone") == jpeg("one"); }));

  auto second = WsClient::connect(HOST, port, "/stream?t=" + token + "&name=phone");
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return !frame_of("phone"); })) << "the new source starts empty";
  ASSERT_TRUE(second->send_binary(jpeg("two")));
  ASSERT_TRUE(eventually([&] { return frame_of("phone") == jpeg("two"); }));

  // The first phone still streams, into its own source, then leaves: the
  // second stays the device.
  EXPECT_TRUE(first->send_binary(jpeg("stale")));
  first->close();
  EXPECT_TRUE(first->closed_within(5s));
  std::this_thread::sleep_for(200ms);  // time for the server to close the first source
  EXPECT_EQ(frame_of("phone"), jpeg("two"));
  EXPECT_EQ(status()["liveDevice"], "live:phone");
}

TEST_F(Pairing, FramesOver16MiBEndTheStreamButFragmentedMessagesUpTo64MiBPass) {
  auto [port, token] = start();
  const std::size_t MiB = 1024 * 1024;

  auto fragmented = WsClient::connect(HOST, port, "/stream?t=" + token + "&name=big");
  ASSERT_TRUE(fragmented);
  std::string twenty = jpeg_of_size(20 * MiB, 'x');
  ASSERT_TRUE(fragmented->send_binary(twenty, 4 * MiB));
  ASSERT_TRUE(eventually([&] { return frame_of("big") && frame_of("big")->size() == twenty.size(); }));
  EXPECT_FALSE(fragmented->closed_within(50ms));

  std::string over_message = jpeg_of_size(64 * MiB + 6, 'y');
  fragmented->send_binary(over_message, 8 * MiB);
  EXPECT_TRUE(fragmented->closed_within(10s)) << "a 64 MiB message is over the limit";

  auto single = WsClient::connect(HOST, port, "/stream?t=" + token + "&name=wide");
  ASSERT_TRUE(single);
  ASSERT_TRUE(single->send_binary(jpeg_of_size(16 * MiB, 'z')));  // exactly 16 MiB
  ASSERT_TRUE(eventually([&] { return frame_of("wide").has_value(); }));
  single->send_binary(jpeg_of_size(16 * MiB + 1, 'z'));  // one frame, a byte over 16 MiB
  EXPECT_TRUE(single->closed_within(10s));
  EXPECT_TRUE(eventually([&] { return server_.app().live.connected_names().empty(); }));
}

TEST_F(Pairing, StopDropsHttpExchangesButNotUpgradedStreams) {
  auto [port, token] = start();
  auto ws = WsClient::connect(HOST, port, "/stream?t=" + token);
  ASSERT_TRUE(ws);
  auto idle = TlsConnection::open(HOST, port);
  EXPECT_FALSE(idle->closed_within(50ms));

  http_request(server_.port(), "POST", "/api/connect/stop");
  EXPECT_TRUE(idle->closed_within(5s)) << "an open HTTP connection is dropped at once";
  EXPECT_TRUE(eventually([&] { return !port_open(port); }));

  ASSERT_TRUE(ws->send_binary(jpeg("after stop")));
  EXPECT_TRUE(eventually([&] { return frame_of("phone") == jpeg("after stop"); }));
  EXPECT_EQ(status()["active"], false);
  EXPECT_EQ(status()["liveDevice"], "live:phone");
}

// A connection through the TLS handshake that never sends its request is
// closed once the exchange limit (10 s) has passed.
TEST_F(Pairing, ASilentConnectionIsClosedAtTheExchangeLimit) {
  auto [port, token] = start();
  auto started = std::chrono::steady_clock::now();
  auto quiet = TlsConnection::open(HOST, port);
  EXPECT_FALSE(quiet->closed_within(3s));
  EXPECT_TRUE(quiet->closed_within(12s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 9s);
}

// True when the peer has closed `socket` (nothing is ever sent on it).
bool peer_closed(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds wait) {
  pollfd p{socket.native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte;
  return ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Plain TCP connections to the pairing server from `source` (an address of
// 127/8: all of it is loopback on Linux), which never send a byte.
void open_idle(boost::asio::io_context& io, std::vector<boost::asio::ip::tcp::socket>& into, const std::string& source,
               std::uint16_t port, int count) {
  for (int i = 0; i < count; ++i) {
    auto& socket = into.emplace_back(io);
    socket.open(boost::asio::ip::tcp::v4());
    socket.bind({boost::asio::ip::make_address_v4(source), 0});
    socket.connect({boost::asio::ip::make_address_v4(HOST), port});
  }
}

int closed_count(std::vector<boost::asio::ip::tcp::socket>& sockets) {
  int n = 0;
  for (auto& socket : sockets) n += peer_closed(socket, 0ms);
  return n;
}

// Anyone on the network may connect: connections that never become a stream
// are capped at 32 (here 40 come from five addresses, 8 each) and closed after 10 s
// without a request, so idle ones cannot use up the process's descriptors.
TEST_F(Pairing, IdleConnectionsAreCappedAndClosed) {
  auto [port, token] = start();
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int host = 2; host <= 6; ++host) open_idle(io, idle, "127.0.0." + std::to_string(host), port, 8);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(closed_count(idle), 8) << "the connections beyond 32 are closed at once, the rest wait";
  EXPECT_ANY_THROW(https_request(HOST, port, "GET", "/")) << "no room while 32 are open";
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (closed_count(idle) < 40 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(closed_count(idle), 40) << "none sent a byte in 10 s";
  // Room again; a frame stream leaves the count when it upgrades.
  auto ws = WsClient::connect(HOST, port, "/stream?t=" + token);
  ASSERT_TRUE(ws);
  EXPECT_EQ(https_request(HOST, port, "GET", "/").status, 200);
  EXPECT_FALSE(ws->closed_within(50ms));
}

// One host holding connections open cannot keep another's phone out: at most
// 8 of its connections wait at a time, the rest are closed at once, and page
// loads from another address all go through meanwhile.
TEST_F(Pairing, OneAddressCannotKeepAnotherOut) {
  auto [port, token] = start();
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> idle;
  open_idle(io, idle, "127.0.0.2", port, 40);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(closed_count(idle), 32) << "8 from one address wait, the rest are closed at once";
  int loaded = 0;
  for (int i = 0; i < 30; ++i) {
    try {
      loaded += https_request(HOST, port, "GET", "/", "", {}, "127.0.0.3").status == 200;
    } catch (const std::exception&) {
    }
  }
  EXPECT_EQ(loaded, 30);
  // The place of a connection that ends is free again for its address.
  EXPECT_ANY_THROW(https_request(HOST, port, "GET", "/", "", {}, "127.0.0.2")) << "its 8 places are taken";
  for (auto& socket : idle) socket.close();
  EXPECT_TRUE(eventually([&] {
    try {
      return https_request(HOST, port, "GET", "/", "", {}, "127.0.0.2").status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }));
}

// TLS 1.2 offers only AEAD suites (no CBC, which TLS scanners flag); a
// client's defaults get TLS 1.3.
TEST_F(Pairing, TlsOffersOnlyAeadSuites) {
  auto [port, token] = start();
  struct Case {
    std::string offered;
    std::optional<std::string> chosen;  // nothing: the handshake fails
  } cases[] = {
      {"ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384",
       std::nullopt},
      {"AES128-GCM-SHA256:AES256-SHA", std::nullopt},  // no forward secrecy, and CBC
      {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {"ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-GCM-SHA384",
       "ECDHE-ECDSA-AES256-GCM-SHA384"},
  };
  for (const auto& c : cases) EXPECT_EQ(tls12_cipher(HOST, port, c.offered), c.chosen) << c.offered;
  EXPECT_EQ(tls_version(HOST, port), "TLSv1.3");
}

// --- start_pairing and the watcher, driven directly ---

class Runtime {
 public:
  Runtime() : work_(boost::asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

connect::PairingConfig quick_watch() {
  connect::PairingConfig config;
  config.address = "127.0.0.1";
  config.watch_interval = 20ms;
  config.idle_checks = 3;
  return config;
}

connect::PairingConfig slow_watch() {
  auto config = quick_watch();
  config.watch_interval = std::chrono::hours(1);
  return config;
}

TEST(PairingWatcher, EndsAnIdleSessionAndSparesOneWithALivePhone) {
  auto app = std::make_shared<App>(std::make_shared<glimmet::Runtime>());
  Runtime runtime;
  auto live = app->live.open_live_source("somewhere");  // any connected source keeps the session
  auto info = connect::start_pairing(app, runtime.executor(), quick_watch());
  ASSERT_TRUE(info) << info.error();
  std::this_thread::sleep_for(300ms);  // many more checks than the idle limit
  EXPECT_TRUE(connect::pairing_state(*app));

  app->live.close_live_source(live);
  EXPECT_TRUE(eventually([&] { return !connect::pairing_state(*app); }));
  EXPECT_TRUE(eventually([&] { return !port_open(info->port); })) << "its server is shut down";
  connect::stop_pairing(*app);
}

TEST(PairingWatcher, AnOldWatcherNeverStopsANewerSession) {
  auto app = std::make_shared<App>(std::make_shared<glimmet::Runtime>());
  Runtime runtime;
  ASSERT_TRUE(connect::start_pairing(app, runtime.executor(), quick_watch()));
  connect::stop_pairing(*app);
  auto second = connect::start_pairing(app, runtime.executor(), slow_watch());
  ASSERT_TRUE(second);
  std::this_thread::sleep_for(300ms);  // the first watcher has long run out of idle checks
  auto open = connect::pairing_state(*app);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->info, *second);
  connect::stop_pairing(*app);
}

TEST(PairingStart, OverlappingStartsBuildOneSession) {
  auto app = std::make_shared<App>(std::make_shared<glimmet::Runtime>());
  Runtime runtime;
  std::vector<std::thread> starters;
  std::vector<Result<connect::PairingInfo>> results(6, fail("not run"));
  for (std::size_t i = 0; i < results.size(); ++i)
    starters.emplace_back([&, i] { results[i] = connect::start_pairing(app, runtime.executor(), slow_watch()); });
  for (auto& t : starters) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *results.front());
  }
  connect::stop_pairing(*app);
}

}  // namespace
}  // namespace glimmet
