#include "mcp/server.h"

#include "mcp/tools.h"

namespace glimmet::mcp {

namespace {

const char* const INSTRUCTIONS =
    "Glimmet gives you eyes: a camera outside the computer. Call look to focus and take a photo (you receive the "
    "image), snap for a photo without refocusing, list_devices to see which cameras exist and their ids, and "
    "add_source to register a phone or IP camera by URL.";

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
          {"capabilities", {{"tools", {{"listChanged", false}}}}},
          {"serverInfo", {{"name", "glimmet"}, {"version", "0.2.0"}}},
          {"instructions", INSTRUCTIONS}};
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

Server::Server(std::function<std::uint16_t()> port) : port_(std::move(port)) {}

std::optional<std::string> Server::handle_text(std::string_view text) const {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) return error_response(nullptr, PARSE_ERROR, "Parse error: the message is not JSON").dump();
  auto answer = handle(message);
  if (!answer) return std::nullopt;
  // Invalid UTF-8 from a service message must not stop the answer.
  return answer->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> Server::handle(const Json& message) const {
  if (!message.is_array()) return handle_one(message);
  if (message.empty()) return error_response(nullptr, INVALID_REQUEST, "Invalid Request: empty batch");
  Json answers = Json::array();
  for (const auto& one : message)
    if (auto answer = handle_one(one)) answers.push_back(std::move(*answer));
  if (answers.empty()) return std::nullopt;
  return answers;
}

std::optional<Json> Server::handle_one(const Json& message) const {
  if (!message.is_object()) return error_response(nullptr, INVALID_REQUEST, "Invalid Request: not an object");
  bool has_id = message.contains("id");
  Json id = has_id ? message["id"] : Json(nullptr);
  if (has_id && !id.is_string() && !id.is_number_integer() && !id.is_null())
    return error_response(nullptr, INVALID_REQUEST, "Invalid Request: id must be a string or an integer");
  if (!message.contains("method")) {
    // A response to something we asked (we ask nothing), or garbage.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    return error_response(id, INVALID_REQUEST, "Invalid Request: no method");
  }
  if (!message["method"].is_string() || message.value("jsonrpc", Json()) != "2.0")
    return has_id ? std::optional<Json>(error_response(id, INVALID_REQUEST,
                                                       "Invalid Request: needs jsonrpc \"2.0\" and a method name"))
                  : std::nullopt;
  std::string method = message["method"].get<std::string>();
  Json params = message.contains("params") ? message["params"] : Json::object();
  if (!has_id) return std::nullopt;  // notifications: initialized, cancelled, ... need no answer
  if (!params.is_object() && !params.is_null())
    return error_response(id, INVALID_PARAMS, "Invalid params: params must be an object");
  try {
    return dispatch(method, params.is_null() ? Json::object() : params, id);
  } catch (const RpcError& e) {
    return error_response(id, e.code, e.message);
  }
}

Json Server::dispatch(const std::string& method, const Json& params, const Json& id) const {
  if (method == "initialize") return result_response(id, initialize(params));
  if (method == "ping") return result_response(id, Json::object());
  if (method == "tools/list") return result_response(id, {{"tools", tool_list()}});
  if (method == "tools/call") {
    if (!params.contains("name") || !params["name"].is_string())
      throw RpcError{INVALID_PARAMS, "Invalid params: tools/call needs a tool name"};
    std::string name = params["name"].get<std::string>();
    if (!has_tool(name)) throw RpcError{INVALID_PARAMS, "Unknown tool: " + name};
    Json arguments = params.contains("arguments") ? params["arguments"] : Json::object();
    if (arguments.is_null()) arguments = Json::object();
    if (!arguments.is_object()) throw RpcError{INVALID_PARAMS, "Invalid params: arguments must be an object"};
    auto result = call_tool(name, arguments, port_());
    if (!result) throw RpcError{INVALID_PARAMS, "Invalid params: " + result.error()};
    return result_response(id, std::move(*result));
  }
  throw RpcError{METHOD_NOT_FOUND, "Method not found: " + method};
}

}  // namespace glimmet::mcp
