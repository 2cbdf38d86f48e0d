// The MCP server's protocol, over both transports: `glimmet mcp` (the built
// binary, stdin/stdout) and POST /mcp on the real control plane in-process.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/version.h"
#include "mcp/server.h"
#include "run_cli.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

using Json = nlohmann::json;

Json request(int id, const std::string& method, Json params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

std::vector<Json> answer_lines(const std::string& out) {
  std::vector<Json> answers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) answers.push_back(Json::parse(line));
  return answers;
}

TEST(McpStdio, AnswersEveryRequestOnOneLineAndNothingElse) {
  TempDir cwd;
  std::uint16_t port = free_port();  // Glimmet is not running
  std::string input;
  auto send = [&](const Json& message) { input += message.dump() + "\n"; };
  send(request(1, "initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "t"}, {"version", "1"}}}}));
  send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  send(request(2, "ping"));
  send(request(3, "tools/list"));
  send(request(4, "resources/list"));
  input += "{this is not json\n\n";
  send(request(5, "tools/call", {{"name", "teleport"}, {"arguments", Json::object()}}));
  send(request(6, "tools/call", {{"name", "snap"}, {"arguments", {{"width", "wide"}}}}));
  send(request(7, "tools/call", {{"name", "look"}, {"arguments", Json::object()}}));
  send(request(8, "initialize", {{"protocolVersion", "1999-01-01"}}));
  send(request(9, "initialize"));

  auto run = run_cli({"mcp"}, port, cwd.path(), input);
  EXPECT_EQ(run.status, 0) << run.err;
  auto answers = answer_lines(run.out);
  ASSERT_EQ(answers.size(), 10u) << run.out;  // the notification gets none, the blank line is skipped

  const Json& init = answers[0];
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["result"]["serverInfo"], Json({{"name", "glimmet"}, {"version", VERSION}}));
  EXPECT_TRUE(init["result"]["capabilities"]["tools"].is_object());

  EXPECT_EQ(answers[1], Json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}));
  std::vector<std::string> names;
  for (const auto& tool : answers[2]["result"]["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"list_devices", "look", "snap", "look_all", "focus", "add_source",
                                             "remove_source", "list_sources", "watch", "doctor", "discover"}));
  struct Error {
    std::size_t at;
    Json id;
    int code;
  } errors[] = {{3, 4, -32603}, {4, nullptr, -32700}, {5, 5, -32602}, {6, 6, -32602}, {9, 9, -32602}};
  for (const auto& e : errors) {
    EXPECT_EQ(answers[e.at]["id"], e.id) << answers[e.at];
    EXPECT_EQ(answers[e.at]["error"]["code"], e.code) << answers[e.at];
  }
  // Resources fail as a protocol error in the same words the tools use.
  EXPECT_EQ(answers[3]["error"]["message"].get<std::string>().rfind("Glimmet is not running on 127.0.0.1:", 0), 0u);
  // A failed call is a tool result, not a protocol error, and says how to start Glimmet.
  const Json& look = answers[7]["result"];
  EXPECT_EQ(look["isError"], true);
  std::string text = look["content"][0]["text"];
  EXPECT_EQ(text.rfind("Glimmet is not running on 127.0.0.1:" + std::to_string(port) + " — start it with", 0), 0u)
      << text;
  EXPECT_EQ(answers[8]["result"]["protocolVersion"], "2025-06-18");  // unknown version: the newest
  EXPECT_EQ(run.err, "");
}

TEST(McpStdio, PortOptionAndHelp) {
  TempDir cwd;
  auto help = run_cli({"mcp", "--help"}, std::nullopt, cwd.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: glimmet mcp"), std::string::npos);
  auto bad = run_cli({"mcp", "--port", "x"}, std::nullopt, cwd.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  // --port overrides GLIMMET_PORT for the tool calls.
  std::uint16_t port = free_port();
  std::string call = request(1, "tools/call", {{"name", "list_sources"}}).dump() + "\n";
  auto run = run_cli({"mcp", "--port", std::to_string(port)}, free_port(), cwd.path(), call);
  auto answers = answer_lines(run.out);
  ASSERT_EQ(answers.size(), 1u);
  std::string where = "127.0.0.1:" + std::to_string(port);
  EXPECT_NE(answers[0]["result"]["content"][0]["text"].get<std::string>().find(where), std::string::npos);
}

// --- the protocol over a backend of the test's own ---

// Answers like a control plane with one webcam "0" that has no software focus
// and a network camera "net:door" that is not there, and records what it was
// asked.
class FakeBackend final : public client::Backend {
 public:
  std::vector<std::string> calls;

  boost::asio::awaitable<client::ApiResult<Json>> devices() override {
    calls.push_back("devices");
    co_return Json{{"devices", Json::array({{{"id", "0"}, {"kind", "camera"}, {"name", "Cam"}, {"focusable", false}},
                                            {{"id", "net:door"}, {"kind", "network"}, {"name", "door"}}})},
                   {"best", {{"id", "0"}}}};
  }
  boost::asio::awaitable<client::ApiResult<client::FrameReply>> frame(client::FrameAsk ask) override {
    calls.push_back("frame " + ask.device);
    if (ask.device.empty()) ask.device = "0";  // the service's default
    if (ask.device == "net:door") co_return std::unexpected(client::ApiFailure{502, "door: connection refused"});
    if (ask.device != "0") co_return std::unexpected(client::ApiFailure{404, "no camera source named 'x'"});
    co_return client::FrameReply{std::string("\xFF\xD8\xFF\xD9", 4), {ask.device, "camera", "2026-01-01T00:00:00.000Z", {}, "640x480 MJPEG 30fps", ""}};
  }
  // Reports progress as a sweep would (the repeated step must not reach the
  // client), then refuses.
  boost::asio::awaitable<client::ApiResult<Json>> focus(std::string device, client::FocusListener listener) override {
    calls.push_back("focus " + device);
    if (listener)
      for (client::FocusProgress step : {client::FocusProgress{1, 3, "coarse 1"}, client::FocusProgress{1, 3, "again"},
                                         client::FocusProgress{2.5, std::nullopt, "coarse 2"},
                                         client::FocusProgress{3, 3, "fine 1"}})
        listener(step);
    co_return std::unexpected(client::ApiFailure{400, "camera 0 has no focus control"});
  }
  // What the next look says about the focus; by default that this webcam has
  // no software focus. Reports progress as focus does.
  Json look_focus = {{"focus", "none"}, {"reason", "camera 0 has no focus control"}};
  boost::asio::awaitable<client::ApiResult<client::LookReply>> look(client::FrameAsk ask, bool refocus,
                                                                     client::FocusListener listener) override {
    calls.push_back("look " + ask.device + (refocus ? " refocus" : ""));
    if (listener)
      for (client::FocusProgress step : {client::FocusProgress{1, 3, "coarse 1"}, client::FocusProgress{1, 3, "again"},
                                         client::FocusProgress{2.5, std::nullopt, "coarse 2"},
                                         client::FocusProgress{3, 3, "fine 1"}})
        listener(step);
    client::LookReply reply{client::FrameReply{std::string("\xFF\xD8\xFF\xD9", 4),
                                               {"0", "camera", "2026-01-01T00:00:00.000Z", {}, "640x480 MJPEG 30fps", "120"}},
                            look_focus};
    co_return reply;
  }
  boost::asio::awaitable<client::ApiResult<client::WatchReply>> watch(client::WatchAsk) override {
    calls.push_back("watch");
    co_return std::unexpected(client::ApiFailure{504, "nothing changed"});
  }
  boost::asio::awaitable<client::ApiResult<Json>> doctor() override {
    calls.push_back("doctor");
    co_return Json{{"ok", true}, {"checks", Json::array()}};
  }
  boost::asio::awaitable<client::ApiResult<Json>> sources() override {
    calls.push_back("sources");
    co_return Json{{"sources", Json::array()}};
  }
  boost::asio::awaitable<client::ApiResult<Json>> add_source(std::string, std::string) override {
    calls.push_back("add_source");
    co_return std::unexpected(client::ApiFailure{400, "the name may only hold letters"});
  }
  boost::asio::awaitable<client::ApiResult<Json>> remove_source(std::string) override {
    calls.push_back("remove_source");
    co_return std::unexpected(client::ApiFailure{404, "no source named 'x'"});
  }
  boost::asio::awaitable<client::ApiResult<Json>> discover(std::string, std::string) override {
    calls.push_back("discover");
    co_return Json{{"cameras", Json::array()}};
  }
};

Json handle(const mcp::Server& server, Json message, mcp::Notify notify = {}) {
  boost::asio::io_context io;
  auto answer = boost::asio::co_spawn(io, server.handle(std::move(message), std::move(notify)), boost::asio::use_future);
  io.run();
  auto value = answer.get();
  return value ? *value : Json();
}

TEST(McpServer, ToolsOverABackend) {
  FakeBackend backend;
  mcp::Server server(backend);
  auto tools = handle(server, request(1, "tools/list"))["result"]["tools"];
  EXPECT_EQ(tools.size(), 11u);

  // look: the focus refusal is a note, the picture an image item.
  auto look = handle(server, request(2, "tools/call", {{"name", "look"}, {"arguments", Json::object()}}))["result"];
  EXPECT_EQ(look["isError"], false) << look;
  EXPECT_EQ(look["content"][0]["type"], "image");
  EXPECT_EQ(look["content"][0]["data"], "/9j/2Q==");
  EXPECT_EQ(look["content"][0]["mimeType"], "image/jpeg");
  EXPECT_EQ(look["content"][1]["text"],
            "device 0, unknown size, 4 bytes; camera, 640x480 MJPEG 30fps, focus 120, captured "
            "2026-01-01T00:00:00.000Z; no focus: camera 0 has no focus control");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"look "}));

  // A refusal of the service is a tool result with isError, in its own words.
  auto removed = handle(server, request(3, "tools/call", {{"name", "remove_source"}, {"arguments", {{"name", "x"}}}}));
  EXPECT_EQ(removed["result"]["isError"], true);
  EXPECT_EQ(removed["result"]["content"][0]["text"], "no source named 'x'");
  // Arguments of the wrong shape never reach the backend.
  backend.calls.clear();
  auto wrong = handle(server, request(4, "tools/call", {{"name", "add_source"}, {"arguments", {{"name", 7}}}}));
  EXPECT_EQ(wrong["error"]["code"], mcp::INVALID_PARAMS);
  EXPECT_TRUE(backend.calls.empty());
}

// look passes refocus on and says what the service did about the focus, with
// both scores when it kept it; a refocus that is not a boolean never reaches
// the service.
TEST(McpServer, LookSaysWhetherTheFocusWasKeptOrSwept) {
  FakeBackend backend;
  mcp::Server server(backend);
  Json swept = {{"focus", 120}, {"sharpness", 812.4}, {"samples", Json::array()}, {"range", {0, 250}}};
  struct Case {
    Json arguments;
    Json focus;
    std::string call, text_end;
  } cases[] = {
      {Json::object(),
       {{"focus", "kept"}, {"position", 120}, {"sharpness", 801.2}, {"reference", 812.4}, {"measured", "frame"}},
       "look ", "; device 0: focus kept at 120 — sharpness 801.2 against 812.4 right after the last sweep"},
      {{{"device", "0"}, {"refocus", true}},
       {{"focus", "swept"}, {"reason", "refocus"}, {"sweep", swept}},
       "look 0 refocus", "; device 0: focus locked at 120, sharpness 812.4 — one clear peak (swept: a new sweep was "
       "asked for)"},
  };
  for (const auto& c : cases) {
    backend.calls.clear();
    backend.look_focus = c.focus;
    auto result = handle(server, request(1, "tools/call", {{"name", "look"}, {"arguments", c.arguments}}))["result"];
    EXPECT_EQ(result["isError"], false) << result;
    EXPECT_EQ(backend.calls, std::vector<std::string>{c.call});
    std::string text = result["content"][1]["text"];
    EXPECT_TRUE(text.ends_with(c.text_end)) << text;
  }
  backend.calls.clear();
  auto wrong = handle(server, request(2, "tools/call", {{"name", "look"}, {"arguments", {{"refocus", "yes"}}}}));
  EXPECT_EQ(wrong["error"]["code"], mcp::INVALID_PARAMS) << wrong;
  EXPECT_TRUE(backend.calls.empty());
}

TEST(McpServer, ProgressOfAFocusSweepWhenTheClientAskedForIt) {
  FakeBackend backend;
  mcp::Server server(backend);
  std::vector<Json> sent;
  mcp::Notify notify = [&sent](const Json& message) { sent.push_back(message); };
  auto call = [](const char* tool, Json meta) {
    Json params = {{"name", tool}, {"arguments", Json::object()}};
    if (!meta.is_null()) params["_meta"] = std::move(meta);
    return request(1, "tools/call", std::move(params));
  };
  auto progress = [](Json token, double progress, Json total, const char* message) {
    Json params = {{"progressToken", token}, {"progress", progress}, {"message", message}};
    if (!total.is_null()) params["total"] = total;
    return Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", params}};
  };
  struct Case {
    const char* what;
    Json message;
    Json token;  // null: no notification is due
  } cases[] = {
      {"focus with a string token", call("focus", {{"progressToken", "sweep-1"}}), "sweep-1"},
      {"look with an integer token", call("look", {{"progressToken", 7}}), 7},
      {"no token", call("focus", Json::object()), nullptr},
      {"no _meta", call("focus", nullptr), nullptr},
      {"a token of the wrong type", call("focus", {{"progressToken", Json::array()}}), nullptr},
      {"a tool without a sweep", call("snap", {{"progressToken", "s"}}), nullptr},
  };
  for (auto& c : cases) {
    sent.clear();
    auto answer = handle(server, c.message, notify);
    EXPECT_TRUE(answer.contains("result")) << c.what << ": " << answer;
    std::vector<Json> expected;
    if (!c.token.is_null())
      expected = {progress(c.token, 1, 3, "coarse 1"), progress(c.token, 2.5, nullptr, "coarse 2"),
                  progress(c.token, 3, 3, "fine 1")};
    EXPECT_EQ(sent, expected) << c.what;
  }
  // Whole numbers go out as integers.
  sent.clear();
  handle(server, call("focus", {{"progressToken", "n"}}), notify);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["params"].dump(), R"({"message":"coarse 1","progress":1,"progressToken":"n","total":3})");
}

TEST(McpServer, DevicesAsResources) {
  FakeBackend backend;
  mcp::Server server(backend);
  auto init = handle(server, request(1, "initialize", {{"protocolVersion", "2025-06-18"}}));
  EXPECT_TRUE(init["result"]["capabilities"]["resources"].is_object()) << init;

  auto listed = handle(server, request(2, "resources/list"))["result"]["resources"];
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["uri"], "glimmet://device/0");
  EXPECT_EQ(listed[0]["name"], "Cam");
  EXPECT_EQ(listed[0]["mimeType"], "image/jpeg");
  EXPECT_NE(listed[0]["description"].get<std::string>().find("camera 0"), std::string::npos) << listed[0];
  EXPECT_EQ(listed[1]["uri"], "glimmet://device/net:door");
  EXPECT_NE(listed[1]["description"].get<std::string>().find("network net:door"), std::string::npos) << listed[1];
  auto templates = handle(server, request(3, "resources/templates/list"))["result"]["resourceTemplates"];
  EXPECT_EQ(templates[0]["uriTemplate"], "glimmet://device/{id}");

  // A frame the decoder cannot read is passed on as the device made it.
  auto read = handle(server, request(4, "resources/read", {{"uri", "glimmet://device/0"}}))["result"]["contents"];
  EXPECT_EQ(read, Json::array({{{"uri", "glimmet://device/0"}, {"mimeType", "image/jpeg"}, {"blob", "/9j/2Q=="}}}));

  struct Refused {
    Json params;
    int code;
    const char* message;
  } refused[] = {
      {{{"uri", "glimmet://device/net:door"}}, -32603, "door: connection refused"},
      {{{"uri", "glimmet://device/net%3Aghost"}}, -32002, "no camera source named 'x'"},
      {{{"uri", "file:///etc/passwd"}}, -32002,
       "Resource not found: file:///etc/passwd (Glimmet's resources are glimmet://device/ID)"},
      {{{"uri", 7}}, -32602, "Invalid params: resources/read needs a uri (a string)"},
      {Json::object(), -32602, "Invalid params: resources/read needs a uri (a string)"},
  };
  backend.calls.clear();
  for (const auto& r : refused) {
    auto answer = handle(server, request(5, "resources/read", r.params));
    EXPECT_EQ(answer["error"]["code"], r.code) << answer;
    EXPECT_EQ(answer["error"]["message"], r.message) << answer;
  }
  // The id is decoded before it reaches the backend.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"frame net:door", "frame net:ghost"}));
}

// --- Streamable HTTP on the control plane ---

HttpResult post_mcp(std::uint16_t port, const std::string& body, Headers extra = {}) {
  Headers headers{{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return http_request(port, "POST", "/mcp", body, headers);
}

TEST(McpHttp, JsonAnswersNotificationsAndTheRefusals) {
  InProcessServer server;
  auto init = post_mcp(server.port(), request(1, "initialize", {{"protocolVersion", "2025-03-26"}}).dump());
  EXPECT_EQ(init.status, 200u);
  EXPECT_EQ(init.header("content-type"), "application/json");
  EXPECT_EQ(Json::parse(init.body)["result"]["protocolVersion"], "2025-03-26");

  auto note = post_mcp(server.port(), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(note.status, 202u);
  EXPECT_EQ(note.body, "");

  auto stream = http_get(server.port(), "/mcp", {{"Accept", "text/event-stream"}});
  EXPECT_EQ(stream.status, 405u);
  EXPECT_EQ(stream.header("allow"), "POST");

  std::string ping = request(2, "ping").dump();
  struct Case {
    const char* what;
    HttpResult result;
    unsigned status;
  } cases[] = {
      {"foreign origin", post_mcp(server.port(), ping, {{"Origin", "http://evil.example"}}), 403},
      {"window origin", post_mcp(server.port(), ping, {{"Origin", "glimmet://app"}}), 200},
      {"foreign host", post_mcp(server.port(), ping, {{"Host", "evil.example:80"}}), 403},
      {"not json typed", http_request(server.port(), "POST", "/mcp", ping, {{"Content-Type", "text/plain"}}), 415},
      {"unknown protocol version", post_mcp(server.port(), ping, {{"MCP-Protocol-Version", "1999-01-01"}}), 400},
      {"known protocol version", post_mcp(server.port(), ping, {{"MCP-Protocol-Version", "2025-06-18"}}), 200},
      {"parse error", post_mcp(server.port(), "{oops"), 400},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.status, c.status) << c.what << ": " << c.result.body;
  EXPECT_EQ(Json::parse(cases[6].result.body)["error"]["code"], -32700);
  EXPECT_EQ(Json::parse(cases[1].result.body)["result"], Json::object());

  auto unknown = post_mcp(server.port(), request(3, "prompts/list").dump());
  EXPECT_EQ(unknown.status, 200u);
  EXPECT_EQ(Json::parse(unknown.body)["error"]["code"], -32601);
}

TEST(McpHttp, ToolCallsReachTheSameControlPlane) {
  InProcessServer server;
  Json add = request(1, "tools/call", {{"name", "add_source"},
                                       {"arguments", {{"name", "door"}, {"url", "rtsp://10.0.0.9/stream"}}}});
  auto added = Json::parse(post_mcp(server.port(), add.dump()).body);
  EXPECT_EQ(added["result"]["isError"], false) << added;
  // The registry of this very process changed.
  auto sources = server.app().store.copy().sources;
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].name, "door");
  Json remove = request(2, "tools/call", {{"name", "remove_source"}, {"arguments", {{"name", "nobody"}}}});
  auto refused = Json::parse(post_mcp(server.port(), remove.dump()).body);
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["content"][0]["text"], "no source named 'nobody'");
}

TEST(McpHttp, ConcurrentToolCallsOpenNoConnectionOfTheirOwn) {
  InProcessServer server;
  constexpr int CALLS = 16;
  std::vector<std::future<HttpResult>> answers;
  for (int i = 0; i < CALLS; ++i) {
    Json call = request(i, "tools/call", {{"name", i % 2 ? "list_sources" : "list_devices"}});
    answers.push_back(std::async(std::launch::async, [&server, body = call.dump()] {
      return post_mcp(server.port(), body);
    }));
  }
  for (auto& answer : answers) {
    auto result = answer.get();
    ASSERT_EQ(result.status, 200u) << result.body;
    EXPECT_EQ(Json::parse(result.body)["result"]["isError"], false) << result.body;
  }
  // One connection per call, none opened by the tools themselves.
  EXPECT_EQ(server.connections_accepted(), static_cast<std::uint64_t>(CALLS));
}

}  // namespace
}  // namespace glimmet::test
