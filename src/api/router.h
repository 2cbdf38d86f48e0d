#pragma once
// The route table and the request conventions shared by every endpoint.
// Handlers are plain coroutines from a Request to a Response; they never see a
// socket.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/http.h"
#include "base/result.h"
#include "core/app.h"
#include "core/strict_json.h"
#include "core/urlencoded.h"

namespace glimmet::api {

namespace asio = boost::asio;

using Handler = std::function<asio::awaitable<Response>(Request)>;

class Router {
 public:
  // Registers `handler` for one method of an exact, case-sensitive path.
  // A GET route also answers HEAD.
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

// The origin under which the window shell serves its page: the one origin the
// cross-origin policy grants access. "glimmet://app", unless the test-only
// variable GLIMMET_TEST_WINDOW_ORIGIN names another (browser tests serve the
// page from a loopback server).
std::string window_origin();

// Runs the whole policy around the route table: the Host guard, OPTIONS
// answered by the cross-origin policy itself, and the cross-origin headers on
// every answer.
asio::awaitable<Response> serve_request(const Router& router, Request request);

// The cross-origin headers for an answer to `request` that did not pass
// through serve_request (refusals made by the session itself).
void apply_cross_origin(Response& response, const Request& request);

// The route table with every endpoint, sharing `app`.
Router build_router(AppHandle app);

// --- request records, refused before a handler does any work ---

using Json = json_read::Json;

Response refuse_record(const std::string& why);  // 422, "Failed to deserialize the JSON body ..."
Response refuse_query(const std::string& why);   // 400, "Failed to deserialize query string: ..."

// The body as a JSON object for a request record: 415 without a JSON content
// type, 400 when it is not JSON, 422 when a member repeats.
std::expected<Json, Response> read_json(const Request& request);

// Reads a JSON body into a record with `read` (422 when it does not fit).
template <class T>
std::expected<T, Response> read_body(const Request& request, Result<T> (*read)(const Json&)) {
  auto json = read_json(request);
  if (!json) return std::unexpected(std::move(json.error()));
  auto record = read(*json);
  if (!record) return std::unexpected(refuse_record(record.error()));
  return std::move(*record);
}

// Reads the query string into a record with `read` (400 when it does not fit).
template <class T>
std::expected<T, Response> read_query(const Request& request, Result<T> (*read)(const FormPairs&)) {
  auto pairs = parse_urlencoded(request.query);
  if (!pairs) return std::unexpected(refuse_query(pairs.error()));
  auto record = read(*pairs);
  if (!record) return std::unexpected(refuse_query(record.error()));
  return std::move(*record);
}

}  // namespace glimmet::api
