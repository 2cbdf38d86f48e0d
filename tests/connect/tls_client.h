#pragma once
// A real HTTPS and secure-WebSocket client for the pairing server tests (Beast
// over OpenSSL, synchronous; certificates are not verified: every session's is
// self-signed). The one test unit that instantiates Beast with TLS.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/http_client.h"

namespace glimmet::test {

// One request over a fresh TLS connection to host:port, from the address
// `source` when one is given (any of 127/8 on Linux). `headers` are sent as
// given (no Host unless named; Content-Length is added for a body).
HttpResult https_request(const std::string& host, std::uint16_t port, const std::string& method,
                         const std::string& target, const std::string& body = "", const Headers& headers = {},
                         const std::string& source = "");

// A TLS 1.2 handshake offering only the suites of `ciphers` (OpenSSL's list
// syntax): the suite the server chose, or nothing when the handshake failed.
std::optional<std::string> tls12_cipher(const std::string& host, std::uint16_t port, const std::string& ciphers);

// The protocol version of a handshake with the client's defaults ("TLSv1.3").
std::string tls_version(const std::string& host, std::uint16_t port);

// A TLS connection that has only done its handshake: it tells whether the
// server closed it.
class TlsConnection {
 public:
  static std::unique_ptr<TlsConnection> open(const std::string& host, std::uint16_t port);
  virtual ~TlsConnection() = default;
  // True when the server ends the connection within `wait`.
  virtual bool closed_within(std::chrono::milliseconds wait) = 0;
};

class WsClient {
 public:
  // Upgrades GET `target` to a secure WebSocket; nothing when the server
  // refuses (https_request shows the refusal itself).
  static std::unique_ptr<WsClient> connect(const std::string& host, std::uint16_t port, const std::string& target);
  virtual ~WsClient() = default;
  // `fragment`: send the message as frames of at most that many bytes.
  virtual bool send_binary(const std::string& bytes, std::size_t fragment = 0) = 0;
  virtual bool send_text(const std::string& text) = 0;
  // True when the server ends the stream within `wait` (it never sends data).
  virtual bool closed_within(std::chrono::milliseconds wait) = 0;
  virtual void close() = 0;
};

}  // namespace glimmet::test
