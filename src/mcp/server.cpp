#include "mcp/server.h"

#include "base/strict_json.h"
#include "base/version.h"
#include "mcp/resources.h"
#include "mcp/tools.h"

namespace glimmet::mcp {

namespace asio = boost::asio;

namespace {

const char* const INSTRUCTIONS =
    "Glimmet gives you eyes: a camera outside the computer. Call look to focus and take a photo (you receive the "
    "image), snap for a photo without refocusing, look_all to see every camera at once, watch to wait until "
    "something changes or settles instead of polling, list_devices to see which cameras exist and their ids, "
    "add_source to register a phone or IP camera by URL, and doctor when a picture fails and you need to know "
    "why. Each picture's text says when it was taken; pictures are scaled to at most 1568 pixels unless you ask "
    "for max_side 0, and a whole answer stays within 1000000 characters (max_bytes) so that every client takes it.";

Json result_response(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// Signals a JSON-RPC error from inside a method.
struct RpcError {
  int code;
  std::string message;
};

Json initialize(const Json& params) {
  if (!params.is_object() || !params.contains("protocolVersion") || !params["protocolVersion"].is_string())
    throw RpcError{INVALID_PARAMS, "initialize needs params.protocolVersion (a string)"};
  std::string asked = params["protocolVersion"].get<std::string>();
  std::string answer = supports_protocol_version(asked) ? asked : std::string(PROTOCOL_VERSIONS.front());
  return {{"protocolVersion", answer},
          {"capabilities", {{"tools", {{"listChanged", false}}}, {"resources", {{"listChanged", false}}}}},
          {"serverInfo",
           {{"name", "glimmet"},
            {"title", "Glimmet"},
            {"version", VERSION},
            {"description",
             "Eyes for an AI agent: photographs from the computer's webcams (with autofocus), network cameras, "
             "paired phones and the screen."},
            {"icons", glimmet_icons()}}},
          {"instructions", INSTRUCTIONS}};
}

// A whole number as an integer, anything else as it is.
Json number(double value) {
  if (value == static_cast<double>(static_cast<std::int64_t>(value))) return static_cast<std::int64_t>(value);
  return value;
}

// The listener that turns a sweep's progress into notifications/progress for
// the token the client gave; none when it gave none.
client::FocusListener progress_notifier(const Json& params, const Notify& notify) {
  if (!notify || !params.contains("_meta") || !params["_meta"].is_object()) return {};
  const Json& meta = params["_meta"];
  if (!meta.contains("progressToken")) return {};
  Json token = meta["progressToken"];
  if (!token.is_string() && !token.is_number_integer()) return {};
  return [notify, token, last = std::make_shared<double>(-1)](const client::FocusProgress& step) {
    if (step.progress <= *last) return;  // every notification must show more progress than the one before
    *last = step.progress;
    Json params = {{"progressToken", token}, {"progress", number(step.progress)}, {"message", step.message}};
    if (step.total) params["total"] = number(*step.total);
    notify(Json{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}});
  };
}

}  // namespace

bool supports_protocol_version(std::string_view version) {
  for (auto known : PROTOCOL_VERSIONS)
    if (known == version) return true;
  return false;
}

Json error_response(const Json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

asio::awaitable<std::optional<std::string>> Server::handle_text(std::string text, Notify notify) const {
  Json message = json_read::check_limits(text) ? Json(Json::value_t::discarded) : Json::parse(text, nullptr, false);
  if (message.is_discarded())
    co_return error_response(nullptr, PARSE_ERROR, "Parse error: the message is not JSON").dump();
  auto handling = handle(std::move(message), std::move(notify));
  auto answer = co_await std::move(handling);
  if (!answer) co_return std::nullopt;
  // Invalid UTF-8 from a service message must not stop the answer.
  co_return answer->dump(-1, ' ', false, Json::error_handler_t::replace);
}

asio::awaitable<std::optional<Json>> Server::handle(Json message, Notify notify) const {
  if (!message.is_array()) {
    auto one = handle_one(std::move(message), std::move(notify));
    co_return co_await std::move(one);
  }
  if (message.empty()) co_return error_response(nullptr, INVALID_REQUEST, "Invalid Request: empty batch");
  Json answers = Json::array();
  for (const auto& one : message) {
    auto handling = handle_one(one, notify);
    if (auto answer = co_await std::move(handling)) answers.push_back(std::move(*answer));
  }
  if (answers.empty()) co_return std::nullopt;
  co_return answers;
}

asio::awaitable<std::optional<Json>> Server::handle_one(Json message, Notify notify) const {
  if (!message.is_object()) co_return error_response(nullptr, INVALID_REQUEST, "Invalid Request: not an object");
  bool has_id = message.contains("id");
  Json id = has_id ? message["id"] : Json(nullptr);
  if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null())
    co_return error_response(nullptr, INVALID_REQUEST, "Invalid Request: id must be a string or an integer");
  if (!message.contains("method")) {
    // A response to something we asked (we ask nothing), or garbage.
    if (message.contains("result") || message.contains("error")) co_return std::nullopt;
    co_return error_response(id, INVALID_REQUEST, "Invalid Request: no method");
  }
  if (!message["method"].is_string() || message.value("jsonrpc", Json()) != "2.0") {
    if (!has_id) co_return std::nullopt;
    co_return error_response(id, INVALID_REQUEST, "Invalid Request: needs jsonrpc \"2.0\" and a method name");
  }
  std::string method = message["method"].get<std::string>();
  Json params = message.contains("params") ? message["params"] : Json::object();
  if (!has_id) co_return std::nullopt;  // notifications: initialized, cancelled, ... need no answer
  if (!params.is_object() && !params.is_null())
    co_return error_response(id, INVALID_PARAMS, "Invalid params: params must be an object");
  std::optional<RpcError> refused;
  try {
    auto dispatching = dispatch(method, params.is_null() ? Json::object() : params, id, std::move(notify));
    co_return co_await std::move(dispatching);
  } catch (const RpcError& e) {
    refused = e;
  }
  co_return error_response(id, refused->code, refused->message);
}

asio::awaitable<Json> Server::dispatch(std::string method, Json params, Json id, Notify notify) const {
  if (method == "initialize") co_return result_response(id, initialize(params));
  if (method == "ping") co_return result_response(id, Json::object());
  if (method == "tools/list") co_return result_response(id, {{"tools", tool_list(options_)}});
  if (method == "tools/call") {
    if (!params.contains("name") || !params["name"].is_string())
      throw RpcError{INVALID_PARAMS, "Invalid params: tools/call needs a tool name"};
    std::string name = params["name"].get<std::string>();
    if (!has_tool(name)) throw RpcError{INVALID_PARAMS, "Unknown tool: " + name};
    Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
    if (arguments.is_null()) arguments = Json::object();
    if (!arguments.is_object()) throw RpcError{INVALID_PARAMS, "Invalid params: arguments must be an object"};
    auto calling = call_tool(name, arguments, backend_, options_, progress_notifier(params, notify));
    auto result = co_await std::move(calling);
    // Arguments of the wrong shape are the model's to correct: a tool result
    // it reads, not a protocol error its client may keep from it.
    if (!result) co_return result_response(id, invalid_arguments_result(name, result.error()));
    co_return result_response(id, std::move(*result));
  }
  if (method == "resources/list") {
    auto listing = list_resources(backend_);
    auto result = co_await std::move(listing);
    if (!result) throw RpcError{result.error().code, result.error().message};
    co_return result_response(id, std::move(*result));
  }
  if (method == "resources/templates/list") co_return result_response(id, {{"resourceTemplates", resource_templates()}});
  if (method == "resources/read") {
    auto reading = read_resource(backend_, params);
    auto result = co_await std::move(reading);
    if (!result) throw RpcError{result.error().code, result.error().message};
    co_return result_response(id, std::move(*result));
  }
  throw RpcError{METHOD_NOT_FOUND, "Method not found: " + method};
}

}  // namespace glimmet::mcp
