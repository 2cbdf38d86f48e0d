// The control plane over loopback: health, settings, route table conventions,
// refusals, the cross-origin policy and the Host guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <tuple>

#include "support/http_client.h"
#include "support/in_process_server.h"

namespace glimmet {
namespace {

using json = nlohmann::json;
using namespace test;

const char* const VARY = "origin, access-control-request-method, access-control-request-headers";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends `raw` bytes as they are and reads until the server closes; the status
// code of the first answer (0 when none came) and the whole reply.
std::pair<unsigned, std::string> raw_exchange(std::uint16_t port, const std::string& raw) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(raw), ec);  // the server may answer and close before all is sent
  std::string reply;
  char chunk[4096];
  for (;;) {
    std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    reply.append(chunk, n);
    if (ec) break;
  }
  unsigned status = reply.rfind("HTTP/1.1 ", 0) == 0 ? std::stoul(reply.substr(9, 3)) : 0;
  return {status, reply};
}

TEST(ControlPlane, HealthAnswersServiceVersionPortAndSettings) {
  InProcessServer server;
  auto r = http_get(server.port(), "/api/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body.find('\n'), std::string::npos);
  auto j = json::parse(r.body);
  EXPECT_EQ(j, (json{{"ok", true},
                     {"service", "glimmet"},
                     {"version", "0.2.0"},
                     {"port", server.port()},
                     {"settings", {{"device", ""}, {"width", 1920}, {"height", 1080},
                                   {"focusOnStart", false}, {"startMinimised", false}, {"keepWarmSeconds", 0}}}}));
  // nothing is written at start-up
  EXPECT_FALSE(std::filesystem::exists(server.config_dir() / "settings.json"));
}

TEST(ControlPlane, SettingsRoundTripReplacesWholeRecordAndSavesFile) {
  InProcessServer server;
  auto r = http_post_json(server.port(), "/api/settings",
                          R"({"device":"net:phone","width":640,"height":480,"focusOnStart":true,"theme":"x",)"
                          R"("keepWarmSeconds":15})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), (json{{"device", "net:phone"}, {"width", 640}, {"height", 480},
                                      {"focusOnStart", true}, {"startMinimised", false}, {"keepWarmSeconds", 15}}));
  EXPECT_EQ(json::parse(http_get(server.port(), "/api/settings").body), json::parse(r.body));
  EXPECT_EQ(read_file(server.config_dir() / "settings.json"),
            "{\n  \"device\": \"net:phone\",\n  \"width\": 640,\n  \"height\": 480,\n  \"focusOnStart\": true,\n"
            "  \"startMinimised\": false,\n  \"keepWarmSeconds\": 15\n}");
  // An empty object resets everything to the defaults.
  r = http_post_json(server.port(), "/api/settings", "{}");
  EXPECT_EQ(json::parse(r.body)["width"], 1920);
  EXPECT_EQ(json::parse(http_get(server.port(), "/api/settings").body)["device"], "");
}

TEST(ControlPlane, RefusalsBeforeTheHandler) {
  InProcessServer server;
  struct Case {
    const char* content_type;
    const char* body;
    unsigned status;
    const char* prefix;
  } cases[] = {
      {nullptr, "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json", "{", 400, "Failed to parse the request body as JSON: "},
      {"application/json", "", 400, "Failed to parse the request body as JSON: "},
      {"application/json", R"({"width":"800"})", 422, "Failed to deserialize the JSON body into the target type: "},
      {"application/json", R"({"width":1,"width":2})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `width`"},
      {"application/json", "[]", 422, "Failed to deserialize the JSON body into the target type: "},
      {"application/json; charset=utf-8", "{}", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Headers headers;
    if (c.content_type) headers.emplace_back("Content-Type", c.content_type);
    auto r = http_request(server.port(), "POST", "/api/settings", c.body, headers);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << r.body;
    }
  }
  // A refused body changes nothing.
  http_post_json(server.port(), "/api/settings", R"({"width":800})");
  http_post_json(server.port(), "/api/settings", R"({"width":"640"})");
  EXPECT_EQ(json::parse(http_get(server.port(), "/api/settings").body)["width"], 800);
  // Over 2 MiB: 413.
  std::string big = "{\"device\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}";
  auto r = http_post_json(server.port(), "/api/settings", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body.rfind("Failed to buffer the request body: ", 0), 0u);
}

// What the session refuses before any route sees the request, over a raw socket.
TEST(ControlPlane, UnreadableRequestsAreAnsweredBeforeClosing) {
  InProcessServer server;
  const std::string post = "POST /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string raw;
    unsigned status;
    const char* body_prefix;
  } cases[] = {
      {"malformed request line", "GARBAGE\r\n\r\n", 400, "Failed to read the request: "},
      {"bad length", post + "Content-Length: 12x\r\n\r\n{}", 400, "Failed to read the request: "},
      {"64 KB header", "GET /api/health HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431,
       "Request header fields too large"},
      {"1 MB header", "GET /api/health HTTP/1.1\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\n\r\n", 431,
       "Request header fields too large"},
      {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400,
       "Failed to buffer the request body: "},
      {"declared body over 2 MiB", post + "Content-Length: 3000000\r\n\r\n{}", 413,
       "Failed to buffer the request body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, reply] = raw_exchange(server.port(), c.raw);
    EXPECT_EQ(status, c.status) << reply.substr(0, 200);
    auto body = reply.substr(reply.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind(c.body_prefix, 0), 0u) << body;
    EXPECT_NE(reply.find("access-control-allow-origin: *"), std::string::npos);
  }
  EXPECT_EQ(http_get(server.port(), "/api/health").status, 200);
}

// JSON bodies the reader refuses in its own words, never with a 500, and query
// members the record ignores are not checked at all.
TEST(ControlPlane, JsonAndQueryInputEdges) {
  InProcessServer server;
  using namespace std::string_literals;
  std::string nested64 = std::string(64, '[') + std::string(64, ']');
  std::string nested65 = std::string(65, '[') + std::string(65, ']');
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    const char* prefix;
  } cases[] = {
      {"1e400", R"({"width":1e400})", 400, "Failed to parse the request body as JSON: number out of range"},
      {"-1e400", R"({"width":-1e400})", 400, "Failed to parse the request body as JSON: number out of range"},
      {"10,000 digits", "{\"width\":" + std::string(10000, '9') + "}", 400,
       "Failed to parse the request body as JSON: number out of range"},
      {"1e300 is a number", R"({"width":1e300})", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: floating point"},
      {"NUL after the value", "{\"width\":800}\0garbage"s, 400,
       "Failed to parse the request body as JSON: unexpected NUL byte at line 1, column 14"},
      {"NUL in a string", "{\"device\":\"a\0b\"}"s, 400, "Failed to parse the request body as JSON: unexpected NUL"},
      {"64 levels", nested64, 422, "Failed to deserialize the JSON body into the target type: "},
      {"65 levels", nested65, 400, "Failed to parse the request body as JSON: nesting deeper than 64 levels"},
      {"brackets inside a string do not count", "{\"width\":800,\"device\":\"" + std::string(100, '[') + "\"}",
       200, ""},
      {"almost 2 MiB of [", std::string(2 * 1024 * 1024 - 1, '['), 400,
       "Failed to parse the request body as JSON: nesting deeper than 64 levels at line 1, column 65"},
  };
  http_post_json(server.port(), "/api/settings", R"({"width":800})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = http_post_json(server.port(), "/api/settings", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.rfind(c.prefix, 0), 0u) << r.body.substr(0, 300);
  }
  // No refused body reached the settings.
  EXPECT_EQ(json::parse(http_get(server.port(), "/api/settings").body)["width"], 800);
  // The MCP endpoint reads with the same limits.
  auto deep = http_request(server.port(), "POST", "/mcp", std::string(100000, '['),
                           {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}});
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(json::parse(deep.body)["error"]["code"], -32700);

  // An ignored parameter may hold any bytes; a named one must be UTF-8.
  auto ignored = http_get(server.port(), "/api/frame.jpg?device=net:none&nonce=%FF");
  EXPECT_EQ(ignored.status, 404) << ignored.body;
  EXPECT_TRUE(json::parse(ignored.body).contains("error"));
  auto named = http_get(server.port(), "/api/frame.jpg?device=%FF&nonce=1");
  EXPECT_EQ(named.status, 400);
  EXPECT_EQ(named.body, "Failed to deserialize query string: invalid UTF-8 in `device`");
}

// A large live frame asked for again goes out from a memory file: every answer
// carries the whole frame, a slow reader gets it all, and a client that leaves
// halfway through ends only its own connection.
TEST(ControlPlane, LargeLiveFramesArriveWholeEveryTime) {
  namespace asio = boost::asio;
  InProcessServer server;
  std::string frame = "\xff\xd8";
  for (std::size_t i = 0; frame.size() < 3 * 1024 * 1024; ++i) frame += static_cast<char>((i * 7919) >> 3);
  frame += "\xff\xd9";
  server.app().live.open_live_source("big")->push_frame(frame);
  const std::string target = "/api/frame.jpg?device=live:big";

  for (int i = 0; i < 3; ++i) {
    auto answer = http_get(server.port(), target);
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.header("content-length"), std::to_string(frame.size()));
    EXPECT_EQ(answer.header("x-glimmet-device"), "live:big");
    EXPECT_TRUE(answer.body == frame) << "answer " << i << " differs (" << answer.body.size() << " bytes)";
  }
  auto head = http_request(server.port(), "HEAD", target);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), std::to_string(frame.size()));
  EXPECT_TRUE(head.body.empty());

  const std::string get = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  auto connect = [&](asio::io_context& io) {
    asio::ip::tcp::socket socket(io);
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), server.port()});
    return socket;
  };
  {
    // Two answers on one connection, read only after the server has had to wait for room.
    asio::io_context io;
    auto socket = connect(io);
    asio::write(socket, asio::buffer(get + get));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string reply;
    char chunk[65536];
    boost::system::error_code ec;
    while (!ec && reply.size() < 2 * frame.size() + 1000) {
      std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      reply.append(chunk, n);
      auto second = reply.find("\r\n\r\n", reply.find("\r\n\r\n") + 4 + frame.size());
      if (second != std::string::npos && reply.size() >= second + 4 + frame.size()) break;
    }
    auto first_body = reply.find("\r\n\r\n") + 4;
    ASSERT_GE(reply.size(), first_body + frame.size());
    EXPECT_TRUE(reply.compare(first_body, frame.size(), frame) == 0);
    auto second_body = reply.find("\r\n\r\n", first_body + frame.size()) + 4;
    ASSERT_GE(reply.size(), second_body + frame.size());
    EXPECT_TRUE(reply.compare(second_body, frame.size(), frame) == 0);
  }
  for (int i = 0; i < 4; ++i) {
    // Gone after a few bytes, with the rest still to send.
    asio::io_context io;
    auto socket = connect(io);
    asio::write(socket, asio::buffer(get + get));
    char chunk[1000];
    asio::read(socket, asio::buffer(chunk));
    socket.set_option(asio::socket_base::linger(true, 0));  // a reset, not a polite close
    socket.close();
  }
  auto after = http_get(server.port(), target);
  EXPECT_EQ(after.status, 200u);
  EXPECT_TRUE(after.body == frame);
}

TEST(ControlPlane, RouteTableMethodsAndPaths) {
  InProcessServer server;
  auto r = http_get(server.port(), "/api/health/");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(http_get(server.port(), "/API/health").status, 404);
  r = http_post_json(server.port(), "/api/health", "{}");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "GET, HEAD");
  EXPECT_EQ(r.body, "");
  r = http_request(server.port(), "PUT", "/api/settings");
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "GET, HEAD, POST");
  // HEAD: same status and headers as GET, no body.
  auto get = http_get(server.port(), "/api/health");
  auto head = http_request(server.port(), "HEAD", "/api/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.header("content-type"), "application/json");
  // Query parameters the record does not name are ignored.
  EXPECT_EQ(http_get(server.port(), "/api/health?nonce=5").status, 200);
}

TEST(ControlPlane, CrossOriginPolicy) {
  InProcessServer server;
  auto p = server.port();
  // No origin: allowed, vary present.
  auto r = http_get(p, "/api/health");
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_EQ(r.header("vary"), VARY);
  // The window origin, even on a 404.
  r = http_get(p, "/nothing", {{"Origin", "glimmet://app"}});
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  // Another origin: no allow headers, vary stays.
  r = http_get(p, "/api/health", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.has("access-control-allow-origin"));
  EXPECT_EQ(r.header("vary"), VARY);
  // Preflight from the window origin, to a route and to a path that does not exist.
  for (const char* path : {"/api/frame.jpg", "/does/not/exist"}) {
    r = http_request(p, "OPTIONS", path, "",
                     {{"Origin", "glimmet://app"}, {"Access-Control-Request-Method", "POST"},
                      {"Access-Control-Request-Private-Network", "true"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("access-control-allow-methods"), "*");
    EXPECT_EQ(r.header("access-control-allow-headers"), "*");
    EXPECT_EQ(r.header("vary"), VARY);
    EXPECT_FALSE(r.has("access-control-allow-private-network"));
    EXPECT_FALSE(r.has("access-control-allow-credentials"));
    EXPECT_FALSE(r.has("access-control-max-age"));
  }
  r = http_request(p, "OPTIONS", "/api/settings", "", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.has("access-control-allow-origin"));
  EXPECT_FALSE(r.has("access-control-allow-methods"));
  EXPECT_EQ(r.header("vary"), VARY);
}

// A page of another web site can send some writes without a preflight (a
// form post, a text/plain body): every route that changes something refuses
// them, while the window page and origin-less clients reach the route.
TEST(ControlPlane, CrossSiteWritesAreRefused) {
  ScopedEnv pairing_address("GLIMMET_TEST_PAIRING_ADDRESS", "127.0.0.1");
  InProcessServer server;
  auto p = server.port();
  // A body the JSON routes refuse (415) proves the request reached the route
  // without doing anything; the pairing routes ignore bodies and answer 200.
  const std::pair<const char*, unsigned> routes[] = {
      {"/api/settings", 415},       {"/api/controls", 415},      {"/api/focus", 415},
      {"/api/look", 415},
      {"/api/screen/record", 415},  {"/api/sources", 415},       {"/api/sources/remove", 415},
      {"/api/discover", 415},       {"/mcp", 415},               {"/api/connect/start", 200},
      {"/api/connect/stop", 200},
  };
  const std::pair<const char*, const char*> origins[] = {
      {"foreign", "https://evil.example"}, {"loopback page", "http://127.0.0.1:8080"},
      {"window", "glimmet://app"}, {"none", nullptr}};
  for (const auto& [route, reached] : routes) {
    for (const auto& [who, origin] : origins) {
      SCOPED_TRACE(std::string(route) + " from " + who);
      Headers headers = {{"Content-Type", "text/plain"}};
      if (origin) headers.emplace_back("Origin", origin);
      bool foreign = origin && std::string(origin) != "glimmet://app";
      auto before = http_get(p, "/api/connect/status").body;
      auto r = http_request(p, "POST", route, "{}", headers);
      if (foreign) {
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(json::parse(r.body),
                  (json{{"error", "Glimmet does not accept changes sent by other web sites."}}));
        EXPECT_FALSE(r.has("access-control-allow-origin"));
        EXPECT_EQ(r.header("vary"), VARY);
        EXPECT_EQ(http_get(p, "/api/connect/status").body, before);  // no session opened or closed
      } else {
        EXPECT_EQ(r.status, reached) << r.body;
      }
    }
  }
  // Any other method from a foreign page is refused too; reads and preflights are not.
  EXPECT_EQ(http_request(p, "PUT", "/api/settings", "{}", {{"Origin", "https://evil.example"}}).status, 403);
  EXPECT_EQ(http_request(p, "DELETE", "/nothing", "", {{"Origin", "https://evil.example"}}).status, 403);
  EXPECT_EQ(http_request(p, "PUT", "/api/settings", "{}", {{"Origin", "glimmet://app"}}).status, 405);
  EXPECT_EQ(http_get(p, "/api/settings", {{"Origin", "https://evil.example"}}).status, 200);
  EXPECT_EQ(http_request(p, "HEAD", "/api/health", "", {{"Origin", "https://evil.example"}}).status, 200);
  EXPECT_EQ(http_request(p, "OPTIONS", "/api/settings", "", {{"Origin", "https://evil.example"}}).status, 200);
  // A settings write from the window page still works end to end.
  auto saved = http_request(p, "POST", "/api/settings", R"({"width":640})",
                            {{"Content-Type", "application/json"}, {"Origin", "glimmet://app"}});
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(json::parse(http_get(p, "/api/settings").body)["width"], 640);
}

// The page for a browser: the window page's files at the root, and the
// control plane's own origin (where that page runs) trusted like the window's.
TEST(ControlPlane, ServesThePageAtTheRootAndTrustsItsOwnOrigin) {
  InProcessServer server;
  auto p = server.port();
  const std::filesystem::path ui = std::filesystem::path(GLIMMET_SOURCE_DIR) / "ui";
  const std::tuple<const char*, const char*, const char*> files[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/app.js", "app.js", "text/javascript; charset=utf-8"},
      {"/style.css", "style.css", "text/css; charset=utf-8"}};
  for (const auto& [path, name, type] : files) {
    SCOPED_TRACE(path);
    auto r = http_get(p, path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), type);
    EXPECT_EQ(r.body, read_file(ui / name));
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
  }
  EXPECT_EQ(http_get(p, "/index.html").status, 404);
  EXPECT_EQ(http_post_json(p, "/", "{}").status, 405);

  std::string self = "http://127.0.0.1:" + std::to_string(p);
  std::string local = "http://localhost:" + std::to_string(p);
  std::string host = "127.0.0.1:" + std::to_string(p);
  struct Case {
    std::string origin, host;
    bool own;
  };
  const Case cases[] = {
      {self, host, true},
      {local, "localhost:" + std::to_string(p), true},
      // Another port of this machine, or an origin that is not where the request went.
      {"http://127.0.0.1:" + std::to_string(p + 1), host, false},
      {local, host, false},
      {"https://127.0.0.1:" + std::to_string(p), host, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin + " to " + c.host);
    auto r = http_request(p, "POST", "/api/settings", R"({"width":640})",
                          {{"Content-Type", "application/json"}, {"Origin", c.origin}, {"Host", c.host}});
    EXPECT_EQ(r.status, c.own ? 200 : 403) << r.body;
    EXPECT_EQ(r.has("access-control-allow-origin"), c.own);
    auto pre = http_request(p, "OPTIONS", "/api/settings", "", {{"Origin", c.origin}, {"Host", c.host}});
    EXPECT_EQ(pre.has("access-control-allow-methods"), c.own);
  }
}

TEST(ControlPlane, HostGuardRefusesForeignNames) {
  InProcessServer server;
  auto p = server.port();
  for (const char* host : {"127.0.0.1", "localhost:1234", "LOCALHOST", "[::1]:7777", ""}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(http_get(p, "/api/health", {{"Host", host}}).status, 200);
  }
  for (const char* host : {"evil.example", "evil.example:7777", "127.0.0.1.evil.example", "10.0.0.1"}) {
    SCOPED_TRACE(host);
    auto r = http_get(p, "/api/health", {{"Host", host}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_TRUE(json::parse(r.body).contains("error"));
  }
}

TEST(ControlPlane, SettingsDirectoryNotWritableStillUpdatesMemory) {
  InProcessServer server([](const std::filesystem::path& dir) {
    // A directory where the file should be makes the rename fail, even for root.
    std::filesystem::create_directories(dir / "settings.json");
  });
  auto r = http_post_json(server.port(), "/api/settings", R"({"width":800})");
  EXPECT_EQ(r.status, 400);
  auto error = json::parse(r.body)["error"].get<std::string>();
  EXPECT_EQ(error.rfind("write " + (server.config_dir() / "settings.json").string() + ": ", 0), 0u) << error;
  EXPECT_EQ(json::parse(http_get(server.port(), "/api/settings").body)["width"], 800);
}

TEST(ControlPlane, LoadsSavedSettingsAtStart) {
  InProcessServer server([](const std::filesystem::path& dir) {
    std::ofstream(dir / "settings.json") << R"({"width": 800})";
  });
  auto j = json::parse(http_get(server.port(), "/api/settings").body);
  EXPECT_EQ(j["width"], 800);
  EXPECT_EQ(j["height"], 1080);
}

}  // namespace
}  // namespace glimmet
