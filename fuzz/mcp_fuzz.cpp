// The MCP message handler on arbitrary text, over a backend of its own whose
// calls succeed or fail as the first input byte says. Every answer is one
// JSON-RPC 2.0 value (or an array of them, for a batch); every notification
// is a progress notification that shows more progress than the one before.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mcp/server.h"

using namespace glimmet;
using Json = nlohmann::json;
namespace asio = boost::asio;

namespace {

template <class T>
using Answer = asio::awaitable<client::ApiResult<T>>;

class FakeBackend final : public client::Backend {
 public:
  bool failing = false;

  client::ApiResult<Json> json(Json value) {
    if (failing) return std::unexpected(client::ApiFailure{503, "the camera is busy"});
    return value;
  }
  Answer<Json> devices() override {
    co_return json({{"devices", Json::array({{{"id", "0"}, {"kind", "camera"}, {"name", "Cam"}, {"focusable", true}}})},
                    {"best", {{"id", "0"}}}});
  }
  Answer<client::FrameReply> frame(client::FrameAsk) override {
    if (failing) co_return std::unexpected(client::ApiFailure{404, "no device"});
    client::FrameReply reply;
    reply.jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x10\x00\x20\x03\xFF\xD9", 14);
    co_return reply;
  }
  static void sweep_steps(const client::FocusListener& listener) {
    if (!listener) return;
    listener(client::FocusProgress{1, 2, "coarse"});
    listener(client::FocusProgress{1, 2, "repeated"});
    listener(client::FocusProgress{2, std::nullopt, "fine"});
  }
  Answer<Json> focus(std::string device, client::FocusListener listener) override {
    sweep_steps(listener);
    co_return json({{"device", device}, {"sweep", {{"best", 120}, {"score", 1.5}}}});
  }
  Answer<client::LookReply> look(client::FrameAsk, bool refocus, client::FocusListener listener) override {
    if (failing) co_return std::unexpected(client::ApiFailure{404, "no device"});
    client::LookReply reply;
    reply.frame.jpeg = std::string("\xFF\xD8\xFF\xD9", 4);
    if (refocus) {
      sweep_steps(listener);
      reply.focus = {{"focus", "swept"}, {"reason", "refocus"}, {"sweep", {{"focus", 120}, {"sharpness", 1.5}}}};
    } else {
      reply.focus = {{"focus", "kept"}, {"position", 120}, {"sharpness", 1.5}, {"reference", 1.4}};
    }
    co_return reply;
  }
  Answer<Json> sources() override { co_return json({{"sources", Json::array()}}); }
  Answer<Json> add_source(std::string name, std::string url) override {
    co_return json({{"name", name}, {"url", url}});
  }
  Answer<Json> remove_source(std::string name) override { co_return json({{"removed", name}}); }
  Answer<Json> discover(std::string, std::string) override { co_return json({{"cameras", Json::array()}}); }
  Answer<client::WatchReply> watch(client::WatchAsk) override {
    if (failing) co_return std::unexpected(client::ApiFailure{504, "nothing changed"});
    client::WatchReply reply;
    reply.frame.jpeg = std::string("\xFF\xD8\xFF\xD9", 4);
    co_return reply;
  }
  Answer<Json> doctor() override { co_return json({{"checks", Json::array()}}); }
};

void check_one(const Json& answer) {
  if (!answer.is_object() || answer.value("jsonrpc", "") != "2.0" || !answer.contains("id")) std::abort();
  if (answer.contains("result") == answer.contains("error")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  FakeBackend backend;
  backend.failing = data[0] & 1;
  mcp::Server server(backend);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  asio::io_context io;
  // Notifications are progress for the token the message gave, each with more
  // progress than the one before.
  double last = -1;
  mcp::Notify notify = [&last](const Json& note) {
    if (note.value("method", "") != "notifications/progress" || note.contains("id")) std::abort();
    const Json& params = note["params"];
    if (!params.contains("progressToken") || !params["progress"].is_number()) std::abort();
    if (params["progress"].get<double>() <= last) std::abort();
    last = params["progress"].get<double>();
  };
  auto answer = asio::co_spawn(io, server.handle_text(std::move(text), notify), asio::use_future);
  io.run();
  auto out = answer.get();
  if (!out) return 0;
  auto value = Json::parse(*out, nullptr, false);
  if (value.is_discarded()) std::abort();
  if (value.is_array()) {
    if (value.empty()) std::abort();
    for (const auto& one : value) check_one(one);
  } else {
    check_one(value);
  }
  return 0;
}
