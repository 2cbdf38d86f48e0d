// The control plane over loopback: health, settings, route table conventions,
// refusals, the cross-origin policy and the Host guard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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
                                   {"focusOnStart", false}, {"startMinimised", false}}}}));
  // nothing is written at start-up
  EXPECT_FALSE(std::filesystem::exists(server.config_dir() / "settings.json"));
}

TEST(ControlPlane, SettingsRoundTripReplacesWholeRecordAndSavesFile) {
  InProcessServer server;
  auto r = http_post_json(server.port(), "/api/settings",
                          R"({"device":"net:phone","width":640,"height":480,"focusOnStart":true,"theme":"x"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body), (json{{"device", "net:phone"}, {"width", 640}, {"height", 480},
                                      {"focusOnStart", true}, {"startMinimised", false}}));
  EXPECT_EQ(json::parse(http_get(server.port(), "/api/settings").body), json::parse(r.body));
  EXPECT_EQ(read_file(server.config_dir() / "settings.json"),
            "{\n  \"device\": \"net:phone\",\n  \"width\": 640,\n  \"height\": 480,\n  \"focusOnStart\": true,\n"
            "  \"startMinimised\": false\n}");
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
