#include "http/message.h"

#include "base/text.h"

namespace glimmet::http {

std::optional<std::string_view> Request::header(std::string_view lower_name) const {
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
  for (auto& [n, v] : headers)
    if (ascii_lower(n) == ascii_lower(name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (ascii_lower(n) == ascii_lower(name)) return std::string_view(v);
  return std::nullopt;
}

Response Response::json(const nlohmann::json& value, unsigned status) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Response Response::text(unsigned status, std::string body) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::html(std::string body) {
  Response r;
  r.headers.emplace_back("content-type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::jpeg(std::string bytes) {
  Response r;
  r.headers.emplace_back("content-type", "image/jpeg");
  r.headers.emplace_back("cache-control", "no-store, max-age=0");
  r.body = std::move(bytes);
  return r;
}

Response Response::jpeg(std::shared_ptr<const std::string> bytes) {
  Response r = jpeg(std::string());
  r.shared_body = std::move(bytes);
  return r;
}

}  // namespace glimmet::http
