#include "tls_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>

#include "base/text.h"

namespace glimmet::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Everything a connection needs, kept together so that it dies in order.
struct Link {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::unique_ptr<TlsStream> stream;

  // From `source` (an address of this machine) when it is not empty.
  Link(const std::string& host, std::uint16_t port, const std::string& source = "") {
    tls.set_verify_mode(ssl::verify_none);
    stream = std::make_unique<TlsStream>(io, tls);
    auto& socket = beast::get_lowest_layer(*stream).socket();
    if (!source.empty()) {
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
    }
    socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
    stream->handshake(ssl::stream_base::client);
  }
};

HttpResult to_result(const http::response<http::string_body>& in) {
  HttpResult r;
  r.status = in.result_int();
  for (const auto& field : in) {
    auto name = field.name_string();
    r.headers[ascii_lower(std::string_view(name.data(), name.size()))] = std::string(field.value());
  }
  r.body = in.body();
  return r;
}

// Runs the io_context until the pending read ends or `wait` passes.
bool read_ends_within(asio::io_context& io, bool& done, std::chrono::milliseconds wait) {
  io.restart();
  io.run_for(wait);
  return done;
}

class OpenConnection : public TlsConnection {
 public:
  OpenConnection(const std::string& host, std::uint16_t port) : link_(host, port) {
    beast::get_lowest_layer(*link_.stream).expires_never();
    link_.stream->async_read_some(asio::buffer(byte_, 1), [this](beast::error_code, std::size_t) { done_ = true; });
  }
  bool closed_within(std::chrono::milliseconds wait) override { return read_ends_within(link_.io, done_, wait); }

 private:
  Link link_;
  char byte_[1];
  bool done_ = false;
};

class OpenWs : public WsClient {
 public:
  explicit OpenWs(std::unique_ptr<Link> link) : link_(std::move(link)), ws_(std::move(*link_->stream)) {}

  bool handshake(const std::string& host, std::uint16_t port, const std::string& target) {
    beast::error_code ec;
    ws_.handshake(host + ":" + std::to_string(port), target, ec);
    // One frame per message unless a test fragments on purpose, as browsers do.
    ws_.auto_fragment(false);
    return !ec;
  }

  bool send_binary(const std::string& bytes, std::size_t fragment) override {
    beast::error_code ec;
    ws_.binary(true);
    if (fragment == 0) {
      ws_.write(asio::buffer(bytes), ec);
      return !ec;
    }
    std::size_t at = 0;
    while (!ec) {
      std::size_t n = std::min(fragment, bytes.size() - at);
      bool last = at + n == bytes.size();
      ws_.write_some(last, asio::buffer(bytes.data() + at, n), ec);
      at += n;
      if (last) break;
    }
    return !ec;
  }

  bool send_text(const std::string& text) override {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text), ec);
    ws_.binary(true);
    return !ec;
  }

  bool closed_within(std::chrono::milliseconds wait) override {
    if (!reading_) {
      reading_ = true;
      ws_.async_read(buffer_, [this](beast::error_code, std::size_t) { done_ = true; });
    }
    return read_ends_within(link_->io, done_, wait);
  }

  void close() override {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  std::unique_ptr<Link> link_;
  websocket::stream<TlsStream> ws_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool done_ = false;
};

}  // namespace

HttpResult https_request(const std::string& host, std::uint16_t port, const std::string& method,
                         const std::string& target, const std::string& body, const Headers& headers,
                         const std::string& source) {
  Link link(host, port, source);
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  for (const auto& [name, value] : headers) request.set(name, value);
  if (!body.empty() || method == "POST") {
    request.body() = body;
    request.prepare_payload();
  }
  http::write(*link.stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(method == "HEAD");
  http::read(*link.stream, buffer, parser);
  return to_result(parser.get());
}

std::optional<std::string> tls12_cipher(const std::string& host, std::uint16_t port, const std::string& ciphers) {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  tls.set_verify_mode(ssl::verify_none);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(tls.native_handle(), ciphers.c_str()) != 1)
    throw std::runtime_error("this OpenSSL knows none of " + ciphers);
  TlsStream stream(io, tls);
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address(host), port));
  beast::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return std::nullopt;
  return std::string(SSL_get_cipher_name(stream.native_handle()));
}

std::string tls_version(const std::string& host, std::uint16_t port) {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  tls.set_verify_mode(ssl::verify_none);
  TlsStream stream(io, tls);
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address(host), port));
  stream.handshake(ssl::stream_base::client);
  return SSL_get_version(stream.native_handle());
}

std::unique_ptr<TlsConnection> TlsConnection::open(const std::string& host, std::uint16_t port) {
  return std::make_unique<OpenConnection>(host, port);
}

std::unique_ptr<WsClient> WsClient::connect(const std::string& host, std::uint16_t port, const std::string& target) {
  auto ws = std::make_unique<OpenWs>(std::make_unique<Link>(host, port));
  if (!ws->handshake(host, port, target)) return nullptr;
  return ws;
}

}  // namespace glimmet::test
