// The MCP server's protocol, over both transports: `glimmet mcp` (the built
// binary, stdin/stdout) and POST /mcp on the real control plane in-process.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <jpeglib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "base/version.h"
#include "mcp/server.h"
#include "run_cli.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"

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
  const Json& info = init["result"]["serverInfo"];
  EXPECT_EQ(info["name"], "glimmet");
  EXPECT_EQ(info["version"], VERSION);
  std::vector<std::string> members;
  for (const auto& [key, value] : info.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"description", "icons", "name", "title", "version"}));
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
  } errors[] = {{3, 4, -32603}, {4, nullptr, -32700}, {5, 5, -32602}, {9, 9, -32602}};
  for (const auto& e : errors) {
    EXPECT_EQ(answers[e.at]["id"], e.id) << answers[e.at];
    EXPECT_EQ(answers[e.at]["error"]["code"], e.code) << answers[e.at];
  }
  // Arguments of the wrong shape are a result the model reads and corrects.
  EXPECT_EQ(answers[6]["result"], Json({{"content", {{{"type", "text"},
                                                      {"text", "Invalid arguments for snap: argument `width` must be "
                                                               "a whole number of pixels"}}}},
                                        {"isError", true}}));
  // Resources fail as a protocol error in the same words the tools use.
  EXPECT_EQ(answers[3]["error"]["message"].get<std::string>().rfind("Glimmet is not running on 127.0.0.1:", 0), 0u);
  // A failed call is a tool result, not a protocol error, and says how to start Glimmet.
  const Json& look = answers[7]["result"];
  EXPECT_EQ(look["isError"], true);
  std::string text = look["content"][0]["text"];
  EXPECT_EQ(text.rfind("Glimmet is not running on 127.0.0.1:" + std::to_string(port) + " — start it with", 0), 0u)
      << text;
  EXPECT_EQ(answers[8]["result"]["protocolVersion"], "2025-11-25");  // unknown version: the newest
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

// An answer that cannot be written (standard output on a full device) ends
// the server with a failure status and the system's reason, not a silent 0.
TEST(McpStdio, FailedWriteEndsTheServerWithAFailure) {
  TempDir cwd;
  std::string input = request(1, "ping").dump() + "\n" + request(2, "tools/list").dump() + "\n";
  auto run = run_cli({"mcp"}, free_port(), cwd.path(), input, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "glimmet mcp: could not write to standard output: No space left on device\n");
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
  // Arguments of the wrong shape never reach the backend: the model is told
  // what to correct, in a result.
  backend.calls.clear();
  auto wrong = handle(server, request(4, "tools/call", {{"name", "add_source"}, {"arguments", {{"name", 7}}}}));
  EXPECT_EQ(wrong["result"]["isError"], true) << wrong;
  EXPECT_EQ(wrong["result"]["content"][0]["text"], "Invalid arguments for add_source: argument `name` must be a string");
  EXPECT_TRUE(backend.calls.empty());
}

// What a client learns before it calls anything: the revision it gets, who
// answers, and what each tool is and may do.
TEST(McpServer, NegotiatesEachRevisionAndDescribesItself) {
  FakeBackend backend;
  mcp::Server server(backend);
  for (const char* version : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"})
    EXPECT_EQ(handle(server, request(1, "initialize", {{"protocolVersion", version}}))["result"]["protocolVersion"],
              version);
  auto info = handle(server, request(2, "initialize", {{"protocolVersion", "2025-11-25"}}))["result"]["serverInfo"];
  EXPECT_EQ(info["name"], "glimmet");
  EXPECT_EQ(info["title"], "Glimmet");
  EXPECT_NE(info["description"].get<std::string>().find("webcams"), std::string::npos) << info;
  // The icon is the Glimmet mark itself.
  std::ifstream mark(GLIMMET_SOURCE_DIR "/ui/desktop/glimmet.svg", std::ios::binary);
  std::string svg((std::istreambuf_iterator<char>(mark)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(svg.empty());
  EXPECT_EQ(info["icons"], Json::array({{{"src", "data:image/svg+xml;base64," + base64(svg)},
                                         {"mimeType", "image/svg+xml"},
                                         {"sizes", {"any"}}}}));
}

TEST(McpServer, EveryToolHasATitleAnnotationsAndTheIcon) {
  FakeBackend backend;
  auto reads = [](const char* title, bool open_world) {
    return Json{{"title", title}, {"readOnlyHint", true}, {"openWorldHint", open_world}};
  };
  auto changes = [](const char* title, bool destructive, bool open_world) {
    return Json{{"title", title}, {"readOnlyHint", false}, {"destructiveHint", destructive}, {"idempotentHint", true},
                {"openWorldHint", open_world}};
  };
  // Tools that may reach a network camera or the local network say so.
  const std::pair<const char*, Json> expected[] = {
      {"list_devices", reads("List devices", false)},
      {"look", reads("Look (focus, then photograph)", true)},
      {"snap", reads("Snap a photo", true)},
      {"look_all", reads("Look at every device", true)},
      {"focus", changes("Focus a webcam", false, false)},
      {"add_source", changes("Add a network camera", true, false)},
      {"remove_source", changes("Remove a network camera", true, false)},
      {"list_sources", reads("List network cameras", false)},
      {"watch", reads("Watch for a change", true)},
      {"doctor", reads("Diagnose cameras", true)},
      {"discover", reads("Discover IP cameras", true)},
  };
  for (bool saving : {false, true}) {
    mcp::Server server(backend, mcp::ToolOptions{.save_pictures = saving});
    Json icons = handle(server, request(1, "initialize", {{"protocolVersion", "2025-11-25"}}))["result"]["serverInfo"]["icons"];
    auto tools = handle(server, request(2, "tools/list"))["result"]["tools"];
    ASSERT_EQ(tools.size(), std::size(expected));
    for (std::size_t i = 0; i < tools.size(); ++i) {
      const auto& [name, annotations] = expected[i];
      SCOPED_TRACE(name);
      EXPECT_EQ(tools[i]["name"], name);
      EXPECT_EQ(tools[i]["annotations"], annotations);
      EXPECT_EQ(tools[i]["title"], annotations["title"]);
      EXPECT_EQ(tools[i]["icons"], icons);
      // Files are saved only by a server that may write them (`glimmet mcp`).
      bool pictures = std::string(name) == "look" || std::string(name) == "snap" || std::string(name) == "look_all";
      EXPECT_EQ(tools[i]["inputSchema"]["properties"].contains("save_to"), saving && pictures) << saving;
      if (pictures) {
        EXPECT_NE(tools[i]["description"].get<std::string>().find("1000000 characters"), std::string::npos);
      }
    }
  }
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
  EXPECT_EQ(wrong["result"]["isError"], true) << wrong;
  EXPECT_EQ(wrong["result"]["content"][0]["text"], "Invalid arguments for look: argument `refocus` must be true or false");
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

// --- answers every client takes ---

// The worst case of a detailed photograph: coarse grain everywhere (noise of
// +-96 grey levels over a gradient), which JPEG cannot squeeze much. Made with
// libjpeg at `quality`.
std::string grainy_jpeg(unsigned width, unsigned height, int quality, unsigned seed) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::minstd_rand random(seed);
  std::vector<unsigned char> row(std::size_t(width) * 3);
  while (info.next_scanline < height) {
    for (unsigned x = 0; x < width; ++x) {
      int grain = int(random() % 193) - 96;
      int base = int(64 + 128 * x / width + 32 * info.next_scanline / height);
      for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<unsigned char>(std::clamp(base + grain + 8 * c, 0, 255));
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return jpeg;
}

Json tool_call(int id, const char* tool, Json arguments) {
  return request(id, "tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
}

// The result of a tool call over /mcp, and the size of the whole answer as sent.
std::pair<Json, std::size_t> call_over_http(std::uint16_t port, const Json& call) {
  auto answer = post_mcp(port, call.dump());
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return {Json::parse(answer.body)["result"], answer.body.size()};
}

// Network cameras whose frames are grainy photographs, registered in the real
// control plane: big0 of 12 megapixels, big1 to big3 of 6; made once for the
// suite (each picture fitted costs a second or two).
class LargeFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frames_.push_back(grainy_jpeg(4000, 3000, 92, 1));
    for (unsigned seed : {2u, 3u, 4u}) frames_.push_back(grainy_jpeg(3000, 2000, 92, seed));
  }
  static void TearDownTestSuite() { frames_.clear(); }

  void SetUp() override {
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      cameras_.push_back(std::make_unique<TestCamera>(CameraMode::Snapshot, frames_[i]));
      auto [added, size] = call_over_http(
          server_.port(), tool_call(1, "add_source", {{"name", "big" + std::to_string(i)}, {"url", cameras_.back()->url()}}));
      ASSERT_EQ(added["isError"], false) << added;
    }
  }

  // Checks an image item and tells its size: a decodable JPEG no longer than max_side.
  static void expect_picture(const Json& item, unsigned* width, unsigned* height) {
    ASSERT_EQ(item["type"], "image");
    ASSERT_EQ(item["mimeType"], "image/jpeg");
    std::string jpeg = base64_decode(item["data"].get<std::string>());
    ASSERT_TRUE(decodes_as_jpeg(jpeg, width, height));
    EXPECT_LE(std::max(*width, *height), 1568u);
  }

  static std::string base64_decode(const std::string& text) {
    static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
      auto at = ALPHABET.find(c);
      if (at == std::string::npos) continue;  // padding
      value = (value << 6) | unsigned(at);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out += char((value >> bits) & 0xFF);
      }
    }
    return out;
  }

  static inline std::vector<std::string> frames_;
  InProcessServer server_;
  std::vector<std::unique_ptr<TestCamera>> cameras_;
};

TEST_F(LargeFrames, SnapAnswersWithinAMillionCharactersWithADecodablePicture) {
  auto [result, sent] = call_over_http(server_.port(), tool_call(2, "snap", {{"device", "net:big0"}}));
  ASSERT_EQ(result["isError"], false) << result.dump().substr(0, 500);
  // Image and text items only: some clients drop images next to structured content.
  EXPECT_FALSE(result.contains("structuredContent"));
  ASSERT_EQ(result["content"].size(), 2u);
  unsigned width = 0, height = 0;
  expect_picture(result["content"][0], &width, &height);
  EXPECT_LT(sent, 1'000'000u);
  std::string text = result["content"][1]["text"];
  EXPECT_NE(text.find("(scaled down from 4000x3000 " + std::to_string(frames_[0].size()) + " bytes)"), std::string::npos)
      << text;
  std::cout << "# snap of a 4000x3000 " << frames_[0].size() << "-byte frame: " << width << "x" << height << ", "
            << result["content"][0]["data"].get<std::string>().size() << " characters of base64, answer " << sent
            << " characters\n";
  // The frame is detailed enough for the limit to matter: at the full side,
  // the answer keeps within it only because of max_bytes; without that, no
  // desktop client takes it.
  auto [capped, capped_sent] =
      call_over_http(server_.port(), tool_call(3, "snap", {{"device", "net:big0"}, {"max_side", 4000}}));
  ASSERT_EQ(capped["isError"], false) << capped.dump().substr(0, 500);
  EXPECT_LT(capped_sent, 1'000'000u);
  auto [unlimited, unlimited_sent] = call_over_http(
      server_.port(), tool_call(4, "snap", {{"device", "net:big0"}, {"max_side", 4000}, {"max_bytes", 0}}));
  std::cout << "# at max_side 4000: answer " << capped_sent << " characters; with max_bytes 0 as well: "
            << unlimited_sent << " characters\n";
  EXPECT_GT(unlimited_sent, 1'048'576u);
}

TEST_F(LargeFrames, LookAllSharesOneBudgetAndSaysWhatItShrank) {
  // Only the three 6-megapixel sources: 12 megapixels cost too long.
  call_over_http(server_.port(), tool_call(2, "remove_source", {{"name", "big0"}}));
  auto [result, sent] = call_over_http(server_.port(), tool_call(3, "look_all", Json::object()));
  ASSERT_EQ(result["isError"], false) << result.dump().substr(0, 500);
  EXPECT_FALSE(result.contains("structuredContent"));
  EXPECT_LT(sent, 1'000'000u);
  const Json& content = result["content"];
  std::string summary = content[0]["text"];
  std::size_t pictures = 0;
  for (std::size_t i = 1; i < content.size(); ++i) {
    if (content[i]["type"] != "image") continue;
    ++pictures;
    unsigned width = 0, height = 0;
    expect_picture(content[i], &width, &height);
    std::string line = content[i - 1]["text"];
    std::cout << "# look_all: " << line.substr(0, line.find(';')) << ", "
              << content[i]["data"].get<std::string>().size() << " characters of base64\n";
  }
  EXPECT_EQ(pictures, 3u);
  std::cout << "# look_all over three 3000x2000 frames: answer " << sent << " characters\n";
  EXPECT_NE(summary.find("The pictures share one answer of at most 1000000 characters (max_bytes), so net:big1, "
                         "net:big2 and net:big3 were made smaller"),
            std::string::npos)
      << summary;
}

// `glimmet mcp` runs as the user: it writes the full picture where it is
// asked, in one step and private to the user, and refuses places that make no
// sense before it takes any picture. The control plane's /mcp writes nothing.
TEST(McpSaving, TheFullPictureWhereAskedAndOnlyThere) {
  InProcessServer server;
  std::string frame = grainy_jpeg(1700, 1200, 90, 7);
  TestCamera camera(CameraMode::Snapshot, frame);
  ASSERT_EQ(call_over_http(server.port(), tool_call(1, "add_source", {{"name", "cam"}, {"url", camera.url()}}))
                .first["isError"],
            false);
  TempDir dir, cwd;
  namespace fs = std::filesystem;
  fs::create_directory(dir.path() / "all");
  std::string d = dir.path().string();
  struct Case {
    const char* tool;
    Json save_to;
    const char* says;  // in the text; an error when it starts with "Invalid"
  } cases[] = {
      {"snap", d + "/shot.jpg", "full picture (1700x1200, "},
      {"snap", d + "/", "full picture (1700x1200, "},
      {"look_all", d + "/all", "full picture (1700x1200, "},
      {"snap", "shot.jpg", "Invalid arguments for snap: save_to must be an absolute path of a .jpg file or a folder"},
      {"snap", d + "/notes.txt", "Invalid arguments for snap: save_to must name a .jpg or .jpeg file, or an existing folder"},
      {"snap", d + "/missing/shot.jpg", "Invalid arguments for snap: the folder '"},
      {"look_all", d + "/shot.jpg", "Invalid arguments for look_all: save_to must be a folder"},
      {"snap", 7, "Invalid arguments for snap: argument `save_to` must be a string"},
  };
  std::string input;
  int id = 0;
  for (const auto& c : cases) {
    Json arguments = {{"save_to", c.save_to}};
    if (std::string(c.tool) == "snap") arguments["device"] = "net:cam";
    input += tool_call(++id, c.tool, arguments).dump() + "\n";
  }
  auto run = run_cli({"mcp"}, server.port(), cwd.path(), input);
  auto answers = answer_lines(run.out);
  ASSERT_EQ(answers.size(), std::size(cases)) << run.out << run.err;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Json& result = answers[i]["result"];
    std::string texts;
    for (const auto& item : result["content"])
      if (item["type"] == "text") texts += item["text"].get<std::string>() + "\n";
    SCOPED_TRACE(texts);
    bool refused = std::string(cases[i].says).starts_with("Invalid");
    EXPECT_EQ(result["isError"], refused);
    EXPECT_NE(texts.find(cases[i].says), std::string::npos);
  }
  // The three pictures asked for, each the frame itself, byte for byte, and private.
  std::vector<fs::path> written;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) written.push_back(e.path());
  std::sort(written.begin(), written.end());
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].parent_path(), dir.path() / "all");
  EXPECT_TRUE(written[1].filename().string().starts_with("glimmet-net-cam-")) << written[1];
  EXPECT_EQ(written[2], dir.path() / "shot.jpg");
  for (const auto& file : written) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == frame) << file;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // The answer names the file; its picture is the one sized for the model.
  EXPECT_NE(answers[0]["result"]["content"][1]["text"].get<std::string>().find(
                "bytes) saved to " + (dir.path() / "shot.jpg").string()),
            std::string::npos);

  // Over HTTP the service writes no file, and says how to get one.
  auto [refused, size] = call_over_http(server.port(), tool_call(9, "snap", {{"device", "net:cam"}, {"save_to", d + "/http.jpg"}}));
  EXPECT_EQ(refused["isError"], true);
  EXPECT_NE(refused["content"][0]["text"].get<std::string>().find("save_to is not offered over HTTP"), std::string::npos)
      << refused;
  EXPECT_FALSE(fs::exists(dir.path() / "http.jpg"));
}

}  // namespace
}  // namespace glimmet::test
