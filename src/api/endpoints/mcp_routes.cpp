// POST /mcp: MCP's Streamable HTTP transport without server-initiated streams.
#include "api/endpoints/endpoints.h"
#include "base/strict_json.h"
#include "base/text.h"
#include "mcp/server.h"

namespace glimmet::api {
namespace {

Response json_rpc(unsigned status, const nlohmann::json& message) { return Response::json(message, status); }

}  // namespace

// Every POST is answered with one JSON body (or 202 for notifications); GET,
// the optional event stream, is not offered and so answers 405. Tool calls run
// in-process, on this request's own task.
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
    auto handling = server.handle(std::move(parsed));
    auto answer = co_await std::move(handling);
    if (!answer) co_return Response::empty(202);
    co_return json_rpc(200, *answer);
  });
}

}  // namespace glimmet::api
