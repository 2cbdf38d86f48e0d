#pragma once
// The Model Context Protocol side of Glimmet: JSON-RPC 2.0 messages in, answers
// out. The same object serves stdio (`glimmet mcp`) and the control plane's
// /mcp route; it holds no session state, so one instance may serve any number
// of clients, each message on its own.
#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "client/backend.h"
#include "mcp/tools.h"

namespace glimmet::mcp {

using Json = nlohmann::json;

// Protocol revisions this server speaks, newest first. What the newer ones
// add for a server like this one (titles, icons, input errors as tool
// results) is sent to every client: older ones ignore members they do not
// know.
inline constexpr std::array<std::string_view, 4> PROTOCOL_VERSIONS = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};
bool supports_protocol_version(std::string_view version);

// JSON-RPC error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;

// Sends a notification (a whole JSON-RPC message) to the client of the
// message being handled, ahead of its answer. Called on any thread, never
// twice at once for one message.
using Notify = std::function<void(const Json&)>;

class Server {
 public:
  // Tool calls go to `backend`, which must outlive the server; `options` say
  // what the tools may do in this process besides calling it.
  explicit Server(client::Backend& backend, ToolOptions options = {}) : backend_(backend), options_(options) {}

  // One message, or a batch (an array of them). The answer, or nothing when
  // no answer is due (notifications, and responses from the client). With
  // `notify`, a tool call that asked for progress (`_meta.progressToken`)
  // gets notifications/progress while a focus sweep advances.
  boost::asio::awaitable<std::optional<Json>> handle(Json message, Notify notify = {}) const;

  // The same from text: text that is not JSON answers a parse error.
  boost::asio::awaitable<std::optional<std::string>> handle_text(std::string text, Notify notify = {}) const;

 private:
  boost::asio::awaitable<std::optional<Json>> handle_one(Json message, Notify notify) const;
  boost::asio::awaitable<Json> dispatch(std::string method, Json params, Json id, Notify notify) const;

  client::Backend& backend_;
  ToolOptions options_;
};

Json error_response(const Json& id, int code, const std::string& message);

}  // namespace glimmet::mcp
