#include <boost/asio/thread_pool.hpp>

#include "api/endpoints/endpoints.h"
#include "base/text.h"
#include "core/port.h"
#include "core/runtime.h"
#include "mcp/server.h"

namespace glimmet::api {

namespace {

// MCP tool calls reach this same control plane over loopback, and those inner
// requests may themselves need the blocking pool (a frame, a sweep). Running
// the tool calls on the blocking pool too could fill it with callers waiting on
// work that can no longer start; they get a pool of their own.
asio::thread_pool& mcp_pool() {
  static asio::thread_pool pool(4);
  return pool;
}

// The JSON-RPC handling of one POST body on the MCP pool: the answer text, or
// nothing when no answer is due.
asio::awaitable<Result<std::optional<std::string>>> answer_on_pool(const mcp::Server& server, std::string body) {
  using Answer = std::optional<std::string>;
  std::exception_ptr error;
  std::optional<Answer> answer;
  try {
    answer = co_await asio::co_spawn(
        mcp_pool(),
        // By reference: this frame outlives the job, which it awaits. (Moving
        // a coroutine parameter into a coroutine lambda's capture is
        // destroyed twice by g++ 12.)
        [&server, &body]() -> asio::awaitable<std::optional<Answer>> {
          co_return std::optional<Answer>(server.handle_text(body));
        },
        asio::use_awaitable);
  } catch (...) {
    error = std::current_exception();
  }
  if (error || !answer) co_return fail(job_failure_text(error));
  co_return std::move(*answer);
}

bool json_content_type(const Request& request) {
  auto type = request.header("content-type");
  if (!type) return false;
  std::string media = ascii_lower(trim_ascii(type->substr(0, type->find(';'))));
  return media == "application/json";
}

Response json_rpc(unsigned status, const nlohmann::json& message) { return Response::json(message, status); }

}  // namespace

// POST /mcp: MCP's Streamable HTTP transport without server-initiated streams.
// Every POST is answered with one JSON body (or 202 for notifications); GET,
// the optional event stream, is not offered and so answers 405.
void add_mcp_routes(Router& router, AppHandle) {
  static const mcp::Server server([] { return control_port(); });
  router.post("/mcp", [](Request request) -> asio::awaitable<Response> {
    // Local servers must refuse foreign web origins (DNS rebinding, drive-by
    // pages); the window page's own origin and origin-less clients pass.
    if (auto origin = request.header("origin"); origin && *origin != window_origin())
      co_return json_rpc(403, mcp::error_response(nullptr, mcp::INVALID_REQUEST,
                                                  "Forbidden: requests from this origin are not accepted"));
    if (!json_content_type(request))
      co_return Response::text(415, "Expected request with `Content-Type: application/json`");
    if (auto version = request.header("mcp-protocol-version");
        version && !mcp::supports_protocol_version(trim_ascii(*version)))
      co_return json_rpc(400, mcp::error_response(nullptr, mcp::INVALID_REQUEST,
                                                  "Bad Request: unsupported MCP-Protocol-Version " +
                                                      std::string(*version)));
    auto parsed = nlohmann::json::parse(request.body, nullptr, false);
    if (parsed.is_discarded())
      co_return json_rpc(400, mcp::error_response(nullptr, mcp::PARSE_ERROR, "Parse error: the body is not JSON"));
    auto answer = co_await answer_on_pool(server, std::move(request.body));
    if (!answer) co_return to_response(ApiError{500, answer.error()});
    if (!*answer) co_return Response::empty(202);
    Response response;
    response.status = 200;
    response.set_header("content-type", "application/json");
    response.body = std::move(**answer);
    co_return response;
  });
}

}  // namespace glimmet::api
