// The source registry over the real control plane: validation and trimming,
// replacement, removal, the state.json written after every change (token
// carried along), concurrent changes, and the body refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/http_client.h"
#include "support/in_process_server.h"

namespace glimmet {
namespace {

using json = nlohmann::json;
using namespace test;

const std::string BAD_NAME = "a source name must be letters, numbers, - or _ (it becomes device net:<name>)";
const std::string CONTROL = "' is not a camera URL — it holds a control character (shown here as \\xNN)";

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

json add(InProcessServer& server, const json& body, unsigned expected_status = 200) {
  auto r = http_post_json(server.port(), "/api/sources", body.dump());
  EXPECT_EQ(r.status, expected_status) << r.body;
  return json::parse(r.body);
}

TEST(SourceRegistry, FreshInstallationListsNothing) {
  InProcessServer server;
  auto r = http_get(server.port(), "/api/sources");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"sources":[]})");
}

TEST(SourceRegistry, NameAndUrlValidationTable) {
  InProcessServer server;
  struct Case {
    std::string name, url;
    std::optional<std::string> error;  // nothing: accepted
  } cases[] = {
      {"my cam", "http://1.2.3.4:8080/shot.jpg", BAD_NAME},
      {"café", "http://1.2.3.4:8080/shot.jpg", BAD_NAME},
      {"", "http://1.2.3.4:8080/shot.jpg", BAD_NAME},
      {" \u00a0\t", "http://x", BAD_NAME},  // Unicode white space only: empty once trimmed
      {"cam.1", "http://x", BAD_NAME},
      {"my cam", "ftp://wrong", BAD_NAME},  // the name is checked first
      {"cam", "HTTP://1.2.3.4/x", "'HTTP://1.2.3.4/x' is not a camera URL — expected http://, https:// or rtsp://"},
      {"cam", "  file:///etc/passwd ", "'file:///etc/passwd' is not a camera URL — expected http://, https:// or rtsp://"},
      {"cam", "", "'' is not a camera URL — expected http://, https:// or rtsp://"},
      // A control character inside would end the camera's request line early.
      {"cam", "http://h/a\r\nX-Evil: 1", "'http://h/a\\x0d\\x0aX-Evil: 1" + CONTROL},
      {"cam", "http://h/a\tb", "'http://h/a\\x09b" + CONTROL},
      {"cam", "rtsp://h/\x1b]0;x\x07", "'rtsp://h/\\x1b]0;x\\x07" + CONTROL},
      {"cam", "http://h/\x7f", "'http://h/\\x7f" + CONTROL},
      {"cam", "ftp://h/\nb", "'ftp://h/\\x0ab" + CONTROL},  // before the scheme: the URL is never echoed raw
      {"cam", "http://u:p\x1bw@h/", "'http://u:***@h/" + CONTROL},
      {"cam-1_B", "http://1.2.3.4:8080/shot.jpg", std::nullopt},
      {"Cam", "https://cam.example/x", std::nullopt},   // refused only when a frame is fetched
      {"rtsp", "rtsp://", std::nullopt},               // the bare prefix passes
      {"spaced", " http://h/snap shot.jpg\r\n", std::nullopt},  // trimmed, then the space encoded
  };
  for (const auto& c : cases) {
    auto before = http_get(server.port(), "/api/sources").body;
    auto r = http_post_json(server.port(), "/api/sources", json{{"name", c.name}, {"url", c.url}}.dump());
    if (c.error) {
      EXPECT_EQ(r.status, 400) << c.name;
      EXPECT_EQ(json::parse(r.body), (json{{"error", *c.error}})) << c.name;
      EXPECT_EQ(http_get(server.port(), "/api/sources").body, before) << "a refusal leaves the registry as it was";
    } else {
      EXPECT_EQ(r.status, 200) << c.name << " " << r.body;
    }
  }
  auto names = json::parse(http_get(server.port(), "/api/sources").body)["sources"];
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(names.back(), (json{{"name", "spaced"}, {"url", "http://h/snap%20shot.jpg"}}));
}

TEST(SourceRegistry, TrimsReplacesAtTheEndRemovesAndSavesEachChange) {
  InProcessServer server([](const std::filesystem::path& dir) {
    std::ofstream(dir / "state.json") << R"({"screenRestoreToken":"tok-123","sources":[]})";
  });
  auto state = [&] { return json::parse(read_file(server.config_dir() / "state.json")); };

  auto r = add(server, {{"name", "  phone\u3000"}, {"url", "\t http://192.168.1.50:8080/shot.jpg  "}, {"extra", 1}});
  EXPECT_EQ(r, (json{{"added", "phone"}, {"sources", {{{"name", "phone"}, {"url", "http://192.168.1.50:8080/shot.jpg"}}}}}));
  add(server, {{"name", "door"}, {"url", "rtsp://10.0.0.2/live"}});
  r = add(server, {{"name", "phone"}, {"url", "http://192.168.1.51:8080/shot.jpg"}});
  json expected = {{{"name", "door"}, {"url", "rtsp://10.0.0.2/live"}},
                   {{"name", "phone"}, {"url", "http://192.168.1.51:8080/shot.jpg"}}};
  EXPECT_EQ(r["sources"], expected);
  EXPECT_EQ(state(), (json{{"screenRestoreToken", "tok-123"}, {"sources", expected}}));
  EXPECT_EQ(read_file(server.config_dir() / "state.json"),
            "{\n  \"screenRestoreToken\": \"tok-123\",\n  \"sources\": [\n    {\n      \"name\": \"door\",\n"
            "      \"url\": \"rtsp://10.0.0.2/live\"\n    },\n    {\n      \"name\": \"phone\",\n"
            "      \"url\": \"http://192.168.1.51:8080/shot.jpg\"\n    }\n  ]\n}");

  // Names are matched as sent: with spaces around it, nothing is removed.
  auto missing = http_post_json(server.port(), "/api/sources/remove", R"({"name":" phone "})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(json::parse(missing.body), (json{{"error", "no source named ' phone '"}}));
  auto wrong_case = http_post_json(server.port(), "/api/sources/remove", R"({"name":"Phone"})");
  EXPECT_EQ(wrong_case.status, 404);

  auto removed = http_post_json(server.port(), "/api/sources/remove", R"({"name":"phone"})");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(json::parse(removed.body), (json{{"removed", "phone"}, {"sources", {expected[0]}}}));
  removed = http_post_json(server.port(), "/api/sources/remove", R"({"name":"door"})");
  EXPECT_EQ(json::parse(removed.body), (json{{"removed", "door"}, {"sources", json::array()}}));
  EXPECT_EQ(state(), (json{{"screenRestoreToken", "tok-123"}, {"sources", json::array()}}));
}

// state.json cannot be replaced (a non-empty directory holds its name): both
// changes answer 400 with the writer's message and stay in effect in memory.
TEST(SourceRegistry, FailedSaveKeepsTheChangeInMemory) {
  InProcessServer server([](const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir / "state.json");
    std::ofstream(dir / "state.json" / "blocker") << "x";
  });
  std::string prefix = "write " + (server.config_dir() / "state.json").string() + ": ";
  auto r = http_post_json(server.port(), "/api/sources", R"({"name":"cam","url":"http://h:1/"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(json::parse(r.body)["error"].get<std::string>().starts_with(prefix)) << r.body;
  EXPECT_EQ(json::parse(http_get(server.port(), "/api/sources").body)["sources"].size(), 1u);

  r = http_post_json(server.port(), "/api/sources/remove", R"({"name":"cam"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(json::parse(r.body)["error"].get<std::string>().starts_with(prefix)) << r.body;
  EXPECT_EQ(http_get(server.port(), "/api/sources").body, R"({"sources":[]})");
}

TEST(SourceRegistry, BodiesThatDoNotFitAreRefused) {
  InProcessServer server;
  struct Case {
    std::string path, body;
    unsigned status;
  } cases[] = {
      {"/api/sources", R"({"name":"a"})", 422},
      {"/api/sources", R"({"name":"a","url":5})", 422},
      {"/api/sources", R"({"name":"a","name":"b","url":"http://x"})", 422},
      {"/api/sources", R"({"name":"a","url":null})", 422},
      {"/api/sources", R"([])", 422},
      {"/api/sources", R"({"name":)", 400},
      {"/api/sources/remove", R"({})", 422},
      {"/api/sources/remove", R"({"name":"a","name":"a"})", 422},
  };
  for (const auto& c : cases) {
    auto r = http_post_json(server.port(), c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body << " " << r.body;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
  auto untyped = http_request(server.port(), "POST", "/api/sources", R"({"name":"a","url":"http://x:1"})");
  EXPECT_EQ(untyped.status, 415);
  EXPECT_EQ(http_get(server.port(), "/api/sources").body, R"({"sources":[]})");
  EXPECT_FALSE(std::filesystem::exists(server.config_dir() / "state.json"));
}

// Many clients adding at once: every add lands, and the file written last
// holds the list as it stands after all of them.
TEST(SourceRegistry, ConcurrentAddsLeaveTheFinalListInTheFile) {
  InProcessServer server;
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        http_post_json(server.port(), "/api/sources",
                       json{{"name", "cam" + std::to_string(t) + "_" + std::to_string(i)}, {"url", "http://h:1/"}}.dump());
    });
  for (auto& c : clients) c.join();
  auto listed = json::parse(http_get(server.port(), "/api/sources").body)["sources"];
  EXPECT_EQ(listed.size(), 40u);
  auto stored = json::parse(read_file(server.config_dir() / "state.json"));
  EXPECT_EQ(stored["sources"], listed);
  EXPECT_TRUE(stored["screenRestoreToken"].is_null());
}

}  // namespace
}  // namespace glimmet
