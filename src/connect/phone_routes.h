#pragma once
// What the pairing server answers, as plain functions from a request value to a
// response value: the route table, the two pages, the registration form and
// the checks before a frame stream is accepted. The session (pairing_server.cpp)
// only does I/O.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/router.h"
#include "state/app.h"

namespace glimmet::connect {

namespace asio = boost::asio;

// Given to every handler of one pairing server.
struct PairingServerState {
  AppHandle app;
  std::string token;  // the session's token, fixed when the server is built
};

using http::Request;
using http::Response;

// The route table: GET / and /manual, POST /register, GET /stream; other paths
// 404, other methods 405 with `Allow`. A GET route answers HEAD as well (the
// session leaves the body out). An accepted frame stream answers 101 with
// `upgrade_to` set to the live source's name.
http::Router phone_router(PairingServerState state);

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
std::optional<Response> refuse_stream(const Request& request, std::string_view token, std::string* name);

// The built-in pages.
extern const std::string_view CAMERA_PAGE;
extern const std::string_view MANUAL_PAGE;

}  // namespace glimmet::connect
