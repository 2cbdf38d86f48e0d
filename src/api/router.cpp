#include "api/router.h"

#include <cstdlib>

#include "api/endpoints/endpoints.h"
#include "base/text.h"
#include "client/frame_facts.h"

namespace glimmet::api {

std::string window_origin() {
  if (const char* test = std::getenv("GLIMMET_TEST_WINDOW_ORIGIN"); test && *test) return test;
  return "glimmet://app";
}

namespace {

// The host part of a Host header value: "[::1]:7777" -> "[::1]", "localhost:80" -> "localhost".
std::string host_name(std::string_view value) {
  value = trim_ascii(value);
  if (value.starts_with('[')) {
    auto close = value.find(']');
    return ascii_lower(close == std::string_view::npos ? value : value.substr(0, close + 1));
  }
  return ascii_lower(value.substr(0, value.find(':')));
}

// Only loopback names reach the API: a web page that rebinds its own DNS name to
// 127.0.0.1 still sends its own name as Host and is refused.
bool loopback_host(const Request& request) {
  auto host = request.header("host");
  if (!host) return true;
  auto name = host_name(*host);
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

// The control plane's own origin: the page it serves at / for a browser, as
// the browser names it (http://127.0.0.1:PORT or http://localhost:PORT, the
// Host the request was sent to). A page elsewhere that reaches this port sends
// its own origin, and one that rebinds its name sends its own name as Host.
bool own_origin(const Request& request, std::string_view origin) {
  auto host = request.header("host");
  if (!host) return false;
  auto name = host_name(*host);
  if (name != "127.0.0.1" && name != "localhost") return false;
  return ascii_lower(origin) == "http://" + ascii_lower(trim_ascii(*host));
}

// The window page's origin, or the page served by the control plane itself.
bool page_origin(const Request& request, std::string_view origin) {
  return origin == window_origin() || own_origin(request, origin);
}

// Reads are left to the cross-origin policy (a foreign page gets no allow
// headers, so its browser withholds the answer), but a browser sends some
// writes without asking first (a form post, a text/plain body). So every
// method that can change something is refused outright when a foreign page
// sends it; requests without an origin (agents, scripts) pass.
bool foreign_write(const Request& request) {
  if (request.method == Method::Get || request.method == Method::Head || request.method == Method::Options)
    return false;
  auto origin = request.header("origin");
  return origin && !page_origin(request, *origin);
}

void add_cors_headers(Response& response, const Request& request, bool preflight) {
  auto origin = request.header("origin");
  bool window = origin && page_origin(request, *origin);
  if (preflight) {
    if (window) {
      response.set_header("access-control-allow-origin", "*");
      response.set_header("access-control-allow-methods", "*");
      response.set_header("access-control-allow-headers", "*");
    }
  } else if (!origin || window) {
    response.set_header("access-control-allow-origin", "*");
    // A frame's facts are readable by the window page.
    if (window && response.header(client::DEVICE_HEADER))
      response.set_header("access-control-expose-headers", client::FACT_HEADERS);
  }
  response.set_header("vary", "origin, access-control-request-method, access-control-request-headers");
}

}  // namespace

void apply_cross_origin(Response& response, const Request& request) {
  add_cors_headers(response, request, request.method == Method::Options);
}

Request cross_origin_part(const Request& request) {
  Request part;
  part.method = request.method;
  // Without an Origin they depend on nothing else.
  if (!request.header("origin")) return part;
  for (const auto& [name, value] : request.headers)
    if (name == "origin" || name == "host") part.headers.emplace_back(name, value);
  return part;
}

asio::awaitable<Response> serve_request(const Router& router, Request request) {
  Response response;
  bool preflight = false;
  if (!loopback_host(request)) {
    response = to_response(ApiError{403, "Glimmet only answers requests addressed to 127.0.0.1, localhost or [::1]"});
  } else if (foreign_write(request)) {
    response = to_response(ApiError{403, "Glimmet does not accept changes sent by other web sites."});
  } else if (request.method == Method::Options) {
    preflight = true;
    response = Response::empty(200);
  } else {
    // The request moves on to its handler; the headers are decided by this part of it.
    Request part = cross_origin_part(request);
    try {
      auto dispatching = router.dispatch(std::move(request));
      response = co_await std::move(dispatching);
    } catch (...) {
      // A handler that throws still gets an answer, in the API's own words.
      response = to_response(ApiError{500, "the request failed: an internal error ended it"});
    }
    add_cors_headers(response, part, false);
    co_return response;
  }
  add_cors_headers(response, request, preflight);
  co_return response;
}

Router build_router(AppHandle app, const mcp::Server& mcp) {
  Router router;
  add_core_routes(router, app);
  add_camera_routes(router, app);
  add_source_routes(router, app);
  add_connect_routes(router, app);
  add_mcp_routes(router, mcp);
  add_discover_routes(router, app);
  add_page_routes(router);
  return router;
}

}  // namespace glimmet::api
