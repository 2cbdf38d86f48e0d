#include "api/router.h"

#include <cstdlib>

#include "api/endpoints/endpoints.h"
#include "base/text.h"

namespace glimmet::api {

void Router::add(Method method, const std::string& path, Handler handler) {
  routes_[path][method] = std::move(handler);
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, methods] : routes_) out.push_back(path);
  return out;
}

asio::awaitable<Response> Router::dispatch(Request request) const {
  auto route = routes_.find(request.path);
  if (route == routes_.end()) co_return Response::empty(404);
  const auto& methods = route->second;
  Method wanted = request.method == Method::Head ? Method::Get : request.method;
  auto handler = methods.find(wanted);
  if (handler == methods.end() || request.method == Method::Other) {
    std::string allow;
    for (const auto& [m, h] : methods) {
      if (!allow.empty()) allow += ", ";
      allow += m == Method::Get ? "GET, HEAD" : "POST";
    }
    Response r = Response::empty(405);
    r.set_header("allow", allow);
    co_return r;
  }
  co_return co_await handler->second(std::move(request));
}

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

void add_cors_headers(Response& response, const Request& request, bool preflight) {
  auto origin = request.header("origin");
  bool window = origin && *origin == window_origin();
  if (preflight) {
    if (window) {
      response.set_header("access-control-allow-origin", "*");
      response.set_header("access-control-allow-methods", "*");
      response.set_header("access-control-allow-headers", "*");
    }
  } else if (!origin || window) {
    response.set_header("access-control-allow-origin", "*");
  }
  response.set_header("vary", "origin, access-control-request-method, access-control-request-headers");
}

}  // namespace

void apply_cross_origin(Response& response, const Request& request) {
  add_cors_headers(response, request, request.method == Method::Options);
}

asio::awaitable<Response> serve_request(const Router& router, Request request) {
  Response response;
  bool preflight = false;
  if (!loopback_host(request)) {
    response = to_response(ApiError{403, "Glimmet only answers requests addressed to 127.0.0.1, localhost or [::1]"});
  } else if (request.method == Method::Options) {
    preflight = true;
    response = Response::empty(200);
  } else {
    response = co_await router.dispatch(request);
  }
  add_cors_headers(response, request, preflight);
  co_return response;
}

std::expected<Json, Response> read_json(const Request& request) {
  auto type = request.header("content-type");
  bool json_type = false;
  if (type) {
    std::string media = ascii_lower(trim_ascii(type->substr(0, type->find(';'))));
    json_type = media == "application/json" || (media.starts_with("application/") && media.ends_with("+json"));
  }
  if (!json_type)
    return std::unexpected(Response::text(415, "Expected request with `Content-Type: application/json`"));
  auto parsed = json_read::parse(request.body);
  if (!parsed) {
    if (parsed.error().fault == json_read::Fault::Shape) return std::unexpected(refuse_record(parsed.error().message));
    return std::unexpected(Response::text(400, "Failed to parse the request body as JSON: " + parsed.error().message));
  }
  return std::move(*parsed);
}

Response refuse_record(const std::string& why) {
  return Response::text(422, "Failed to deserialize the JSON body into the target type: " + why);
}

Response refuse_query(const std::string& why) {
  return Response::text(400, "Failed to deserialize query string: " + why);
}

Router build_router(AppHandle app) {
  Router router;
  add_core_routes(router, app);
  add_camera_routes(router, app);
  add_source_routes(router, app);
  add_connect_routes(router, app);
  add_mcp_routes(router, app);
  add_discover_routes(router, app);
  return router;
}

}  // namespace glimmet::api
