#pragma once
// The one HTTP exchange the command-line client and the MCP server make with a
// running Glimmet: a blocking HTTP/1.1 request to 127.0.0.1. Beast stays in
// http_client.cpp so the rest of the client compiles quickly.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace glimmet::client {

struct HttpReply {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
};

// Sends one request to 127.0.0.1:port (a POST carries `json_body` as
// application/json) and reads the whole answer. Fails only when no answer came:
// nothing listens (the "not running" sentence), or the exchange broke.
// `timeout` bounds the whole exchange; a focus sweep takes seconds.
Result<HttpReply> http_exchange(std::uint16_t port, std::string_view method, std::string_view target,
                                std::string_view json_body = {},
                                std::chrono::seconds timeout = std::chrono::seconds(120));

// The sentence for "nothing listens on that port".
std::string not_running_text(std::uint16_t port);

}  // namespace glimmet::client
