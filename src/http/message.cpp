/*
 * Header lookup and the Response factories: each factory starts from with_room, sets its status
 * and content type, and puts the bytes in `body` or, for shared bodies, in `shared_body`, which
 * payload() prefers.
 */
#include "http/message.h"

#include "base/text.h"

namespace glimmet::http {

namespace {

// Room for the headers an answer usually gets on its way out (its facts and
// the cross-origin ones), so adding them does not move the list.
Response with_room() {
  Response r;
  r.headers.reserve(8);
  return r;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view lower_name) const {
  // Compares exactly, so the caller must pass a lower-case name; copy_target_and_headers stores
  // every name lowered.
  for (const auto& [name, value] : headers)
    if (name == lower_name) return std::string_view(value);
  return std::nullopt;
}

std::vector<std::string_view> Request::header_values(std::string_view lower_name) const {
  std::vector<std::string_view> out;
  for (const auto& [name, value] : headers)
    if (name == lower_name) out.emplace_back(value);
  return out;
}

void Response::set_header(std::string name, std::string value) {
  // Case-insensitive here, unlike Request: setting "Allow" after "allow" replaces the first match
  // instead of adding a second field.
  for (auto& [n, v] : headers)
    if (ascii_iequals(n, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

Response Response::json(const nlohmann::json& value, unsigned status) {
  Response r = with_room();
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  // Compact output, with invalid UTF-8 in strings replaced so that dump does not throw.
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Response Response::json_text(std::shared_ptr<const std::string> text) {
  Response r = with_room();
  r.headers.emplace_back("content-type", "application/json");
  r.shared_body = std::move(text);
  return r;
}

Response Response::text(unsigned status, std::string body) {
  Response r = with_room();
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::html(std::string body) {
  Response r = with_room();
  r.headers.emplace_back("content-type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::empty(unsigned status) {
  Response r = with_room();
  r.status = status;
  return r;
}

Response Response::jpeg(std::string bytes) {
  Response r = with_room();
  r.headers.emplace_back("content-type", "image/jpeg");
  r.headers.emplace_back("cache-control", "no-store, max-age=0");
  r.body = std::move(bytes);
  return r;
}

Response Response::jpeg(std::shared_ptr<const std::string> bytes) {
  // Reuses the string overload for its two headers, then sets shared_body, which payload() sends
  // instead of the empty body.
  Response r = jpeg(std::string());
  r.shared_body = std::move(bytes);
  return r;
}

}  // namespace glimmet::http
