/*
 * Keeps routes in a map from path to a map from method to handler; dispatch answers a miss with a
 * ready 404 or 405, or returns the handler's own awaitable.
 */
#include "http/router.h"

namespace glimmet::http {

void Router::add(Method method, const std::string& path, Handler handler) {
  routes_[path][method] = std::move(handler);
}

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, methods] : routes_) out.push_back(path);
  return out;
}

namespace {

asio::awaitable<Response> ready(Response response) { co_return response; }

}  // namespace

// Not itself a coroutine: a found route's own coroutine is handed back as it is.
asio::awaitable<Response> Router::dispatch(Request request) const {
  auto route = routes_.find(request.path);
  if (route == routes_.end()) return ready(Response::empty(404));
  const auto& methods = route->second;
  // HEAD looks up the GET handler, so on a path with only POST, HEAD gets 405 too.
  Method wanted = request.method == Method::Head ? Method::Get : request.method;
  auto handler = methods.find(wanted);
  if (handler == methods.end() || request.method == Method::Other) {
    std::string allow;
    for (const auto& [m, h] : methods) {
      if (!allow.empty()) allow += ", ";
      // Methods come in map order, so a path with GET and POST gives "GET, HEAD, POST".
      allow += m == Method::Get ? "GET, HEAD" : "POST";
    }
    Response r = Response::empty(405);
    r.set_header("allow", allow);
    return ready(std::move(r));
  }
  return handler->second(std::move(request));
}

}  // namespace glimmet::http
