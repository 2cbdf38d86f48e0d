#pragma once
// A route table: exact, case-sensitive paths, each with handlers by method.
// Handlers are plain coroutines from a Request to a Response; they never see a
// socket.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/message.h"

namespace glimmet::http {

namespace asio = boost::asio;

using Handler = std::function<asio::awaitable<Response>(Request)>;

class Router {
 public:
  // Registers `handler` for one method of a path. A GET route also answers HEAD.
  void add(Method method, const std::string& path, Handler handler);
  void get(const std::string& path, Handler handler) { add(Method::Get, path, std::move(handler)); }
  void post(const std::string& path, Handler handler) { add(Method::Post, path, std::move(handler)); }

  // Finds the route: unknown path 404 and a known path with another method 405
  // with `Allow`, both with empty bodies. HEAD runs the GET handler; the
  // session leaves the body out.
  asio::awaitable<Response> dispatch(Request request) const;

  std::vector<std::string> paths() const;

 private:
  std::map<std::string, std::map<Method, Handler>> routes_;
};

}  // namespace glimmet::http
