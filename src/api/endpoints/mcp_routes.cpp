// POST /mcp: MCP's Streamable HTTP transport without server-initiated streams.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/endpoints/endpoints.h"
#include "base/strict_json.h"
#include "base/text.h"
#include "http/body_stream.h"
#include "mcp/server.h"

namespace glimmet::api {
namespace {

Response json_rpc(unsigned status, const nlohmann::json& message) { return Response::json(message, status); }

std::string sse_event(const nlohmann::json& message) {
  return "event: message\ndata: " + message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

// A tool call that asked for progress, from a client that reads event streams.
bool wants_progress_stream(const Request& request, const nlohmann::json& message) {
  auto accept = request.header("accept");
  if (!accept || ascii_lower(*accept).find("text/event-stream") == std::string::npos) return false;
  if (!message.is_object() || message.value("method", nlohmann::json()) != "tools/call") return false;
  const auto& params = message.contains("params") ? message["params"] : nlohmann::json();
  return params.is_object() && params.contains("_meta") && params["_meta"].is_object() &&
         params["_meta"].contains("progressToken");
}

}  // namespace

// Every POST is answered with one JSON body (or 202 for notifications), but a
// tool call that asked for progress from a client that accepts event streams:
// that one is answered with an event stream of its progress notifications and
// then its answer. GET, the optional server-initiated stream, is not offered
// and so answers 405. Tool calls run in-process.
void add_mcp_routes(Router& router, const mcp::Server& server) {
  router.post("/mcp", [&server](Request request) -> asio::awaitable<Response> {
    // Foreign web origins never get here: the router refuses every write they send.
    if (!http::json_content_type(request))
      co_return Response::text(415, "Expected request with `Content-Type: application/json`");
    if (auto version = request.header("mcp-protocol-version");
        version && !mcp::supports_protocol_version(trim_ascii(*version)))
      co_return json_rpc(400, mcp::error_response(nullptr, mcp::INVALID_REQUEST,
                                                  "Bad Request: unsupported MCP-Protocol-Version " +
                                                      std::string(*version)));
    auto parsed = json_read::check_limits(request.body) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                         : nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded())
      co_return json_rpc(400, mcp::error_response(nullptr, mcp::PARSE_ERROR, "Parse error: the body is not JSON"));
    if (wants_progress_stream(request, parsed)) {
      auto events = std::make_shared<http::BodyStream>();
      mcp::Notify notify = [events](const nlohmann::json& message) { events->push(sse_event(message)); };
      // Runs on its own: this handler returns at once and the session writes
      // the events as they come. The stream ends on every path.
      auto call = [&server, events, notify, message = std::move(parsed)]() mutable -> asio::awaitable<void> {
        http::FinishOnExit finish(*events);
        auto handling = server.handle(std::move(message), std::move(notify));
        auto answer = co_await std::move(handling);
        if (answer) events->push(sse_event(*answer));
      };
      asio::co_spawn(co_await asio::this_coro::executor, std::move(call), asio::detached);
      Response streamed;
      streamed.set_header("Content-Type", "text/event-stream");
      streamed.set_header("Cache-Control", "no-store");
      streamed.body_stream = std::move(events);
      co_return streamed;
    }
    auto handling = server.handle(std::move(parsed));
    auto answer = co_await std::move(handling);
    if (!answer) co_return Response::empty(202);
    co_return json_rpc(200, *answer);
  });
}

}  // namespace glimmet::api
