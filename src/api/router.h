#pragma once
// The control plane's route table and the policy around it: the Host guard,
// the cross-origin and cross-site rules, and every endpoint.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "api/http.h"
#include "http/body.h"
#include "http/router.h"
#include "state/app.h"

namespace glimmet::mcp {
class Server;
}

namespace glimmet::api {

namespace asio = boost::asio;

using http::Handler;
using http::Json;
using http::read_body;
using http::read_json;
using http::read_query;
using http::refuse_query;
using http::refuse_record;
using http::Router;

// The origin under which the window shell serves its page: the one origin the
// cross-origin policy grants access. "glimmet://app", unless the test-only
// variable GLIMMET_TEST_WINDOW_ORIGIN names another (browser tests serve the
// page from a loopback server).
std::string window_origin();

// Runs the whole policy around the route table: the Host guard, OPTIONS
// answered by the cross-origin policy itself, and the cross-origin headers on
// every answer. A handler that throws is answered with a 500.
asio::awaitable<Response> serve_request(const Router& router, Request request);

// What a request's cross-origin headers depend on (its method, Host and
// Origin), to keep when the request itself moves on.
Request cross_origin_part(const Request& request);

// The cross-origin headers for an answer to `request` that did not pass
// through serve_request (refusals made by the session itself).
void apply_cross_origin(Response& response, const Request& request);

// The route table with every endpoint, sharing `app`; /mcp answers through
// `mcp`, which must outlive the table.
Router build_router(AppHandle app, const mcp::Server& mcp);

}  // namespace glimmet::api
