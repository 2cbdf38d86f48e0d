#pragma once
// Request and response values of both HTTP servers (the control plane and the
// pairing server). Handlers see only these: Beast lives in the sessions alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimmet::http {

class BodyStream;

enum class Method { Get, Head, Post, Options, Other };

struct Request {
  Method method = Method::Get;
  std::string method_text;  // as sent, for Other
  std::string path;         // target before "?"
  std::string query;        // target after "?", raw; empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // Starts watching the connection for the client closing it while this
  // request is being answered, and returns the flag that goes up when it
  // does. Empty when the server cannot tell. Call it only from the handler.
  std::function<std::shared_ptr<const std::atomic<bool>>()> watch_client;

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view lower_name) const;
  // Every value of the headers of that (lower-case) name.
  std::vector<std::string_view> header_values(std::string_view lower_name) const;
};

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, sent instead of `body` without copying (live frames).
  std::shared_ptr<const std::string> shared_body;
  // When set, the body is written in chunks as the stream yields them
  // (server-sent events); `body` is ignored.
  std::shared_ptr<BodyStream> body_stream;
  // With status 101: what the connection becomes (a server's own name for
  // it); the session hands the connection to the server instead of answering.
  std::optional<std::string> upgrade_to;

  const std::string& payload() const { return shared_body ? *shared_body : body; }
  void set_header(std::string name, std::string value);
  std::optional<std::string_view> header(std::string_view name) const;

  // 200 (or `status`) with a compact JSON body.
  static Response json(const nlohmann::json& value, unsigned status = 200);
  // 200 with JSON text already written, shared without copying.
  static Response json_text(std::shared_ptr<const std::string> text);
  // A plain-text body, "text/plain; charset=utf-8".
  static Response text(unsigned status, std::string body);
  // 200 with an HTML page, "text/html; charset=utf-8".
  static Response html(std::string body);
  // No body, no content type.
  static Response empty(unsigned status);
  // JPEG bytes with "no-store, max-age=0".
  static Response jpeg(std::string bytes);
  static Response jpeg(std::shared_ptr<const std::string> bytes);
};

}  // namespace glimmet::http
