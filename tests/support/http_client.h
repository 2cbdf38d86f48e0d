#pragma once
// A real HTTP/1.1 client over loopback for tests (Beast, synchronous).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace glimmet::test {

struct HttpResult {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends one request to 127.0.0.1:port and reads the answer. The Host header is
// "127.0.0.1:port" unless `headers` names one ("" leaves it out altogether).
HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = "", const Headers& headers = {});

inline HttpResult http_get(std::uint16_t port, const std::string& target, const Headers& headers = {}) {
  return http_request(port, "GET", target, "", headers);
}
// POST with content type application/json.
HttpResult http_post_json(std::uint16_t port, const std::string& target, const std::string& body);

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

// True when something accepts connections on 127.0.0.1:port.
bool port_open(std::uint16_t port);

}  // namespace glimmet::test
