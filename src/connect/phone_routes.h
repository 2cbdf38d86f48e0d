#pragma once
// What the pairing server answers, as plain functions from a request value to a
// response value: the route table, the two pages, the registration form and
// the checks before a frame stream is accepted. The session (pairing_server.cpp)
// only does I/O.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"

namespace glimmet::connect {

namespace asio = boost::asio;

// Given to every handler of one pairing server.
struct PairingServerState {
  AppHandle app;
  std::string token;  // the session's token, fixed when the server is built
};

struct PhoneRequest {
  std::string method;  // as sent: "GET", "HEAD", "POST", ...
  std::string path;    // target before "?"
  std::string query;   // target after "?", raw
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // Every value of the headers of that (lower-case) name.
  std::vector<std::string_view> header_values(std::string_view lower_name) const;
};

struct PhoneResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static PhoneResponse text(unsigned status, std::string body);  // text/plain; charset=utf-8
  static PhoneResponse html(std::string body);                   // 200, text/html; charset=utf-8
  static PhoneResponse empty(unsigned status);
};

// The answer to a request, or the name of the live source to open when the
// request is a frame stream that may be upgraded.
struct PhoneOutcome {
  PhoneResponse response;
  std::optional<std::string> stream_name;
};

// The route table: GET / and /manual, POST /register, GET /stream; other paths
// 404, other methods 405 with `Allow`. A GET route answers HEAD as well (the
// session leaves the body out).
asio::awaitable<PhoneOutcome> route_phone_request(const PairingServerState& state, PhoneRequest request);

// --- the pieces, exposed for tests ---

// "&" -> "&amp;", then "<" -> "&lt;", then ">" -> "&gt;"; quotes stay.
std::string html_escape(std::string_view text);

// The registration result page: doctype, charset, viewport, style, h1, p.
std::string result_page(std::string_view title, std::string_view message);

// The live source name from the stream query's `name` (absent: "phone"): only
// ASCII letters, digits, "-" and "_" kept, at most 32 of them; "phone" when
// nothing is left.
std::string live_source_name(const std::optional<std::string>& wanted);

// The checks of GET /stream, in order: the refusal, or the live source name.
std::optional<PhoneResponse> refuse_stream(const PhoneRequest& request, std::string_view token,
                                           std::string* name);

// The built-in pages.
extern const std::string_view CAMERA_PAGE;
extern const std::string_view MANUAL_PAGE;

}  // namespace glimmet::connect
