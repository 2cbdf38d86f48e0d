// The one translation unit of the control plane that instantiates Beast.
#include "api/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <chrono>
#include <memory>

#include "api/router.h"
#include "base/beast_request.h"
#include "base/text.h"

namespace glimmet::api {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t BODY_LIMIT = 2 * 1024 * 1024;
constexpr auto IDLE_LIMIT = std::chrono::seconds(120);

Method method_of(http::verb verb) {
  switch (verb) {
    case http::verb::get: return Method::Get;
    case http::verb::head: return Method::Head;
    case http::verb::post: return Method::Post;
    case http::verb::options: return Method::Options;
    default: return Method::Other;
  }
}

Request to_request(const http::request<http::string_body>& in, bool with_body) {
  Request r;
  r.method = method_of(in.method());
  r.method_text = std::string(in.method_string());
  copy_target_and_headers(in, r);
  if (with_body) r.body = in.body();
  return r;
}

asio::awaitable<void> write_response(beast::tcp_stream& stream, const Response& response, bool head,
                                     bool keep_alive, beast::error_code& ec) {
  const std::string& payload = response.payload();
  http::response<http::span_body<const char>> out{static_cast<http::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) out.set(name, value);
  out.keep_alive(keep_alive);
  if (head) {
    out.content_length(payload.size());
  } else {
    out.body() = {payload.data(), payload.size()};
    out.prepare_payload();
  }
  http::response_serializer<http::span_body<const char>> serializer(out);
  if (head) serializer.split(true);
  if (head) {
    co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await http::async_write(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  }
}

// After refusing a body that is too large, read and drop what the client is
// still sending for a moment, so that it gets to read the refusal instead of a
// reset connection (a lingering close).
asio::awaitable<void> drain(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 64 * 1024> scratch;
  std::size_t dropped = 0;
  stream.expires_after(std::chrono::seconds(2));
  while (!ec && dropped < 4 * BODY_LIMIT) {
    dropped += co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Router> router) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(BODY_LIMIT);
    stream.expires_after(IDLE_LIMIT);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !parser.is_done()) {
      if (auto expect = parser.get()[http::field::expect]; beast::iequals(expect, "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
      }
      if (!ec) co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == http::error::body_limit) {
      Request partial = to_request(parser.get(), false);
      Response refusal = Response::text(413, "Failed to buffer the request body: length limit exceeded");
      apply_cross_origin(refusal, partial);
      co_await write_response(stream, refusal, false, false, ec);
      if (!ec) co_await drain(stream);
      break;
    }
    if (ec) break;  // end of stream, timeout, or a request that is not HTTP
    const auto& in = parser.get();
    bool keep_alive = in.keep_alive();
    bool head = in.method() == http::verb::head;
    Request request = to_request(in, true);
    Response response;
    try {
      response = co_await serve_request(*router, std::move(request));
    } catch (const std::exception& e) {
      response = to_response(ApiError{500, std::string("the request failed: ") + e.what()});
      apply_cross_origin(response, to_request(in, false));
    }
    stream.expires_after(IDLE_LIMIT);
    co_await write_response(stream, response, head, keep_alive, ec);
    if (ec || !keep_alive) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

Result<tcp::acceptor> bind_control_plane(asio::any_io_executor executor, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  tcp::acceptor acceptor(executor);
  beast::error_code ec;
  auto failed = [&] { return fail("bind 127.0.0.1:" + std::to_string(port) + ": " + ec.message()); };
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed();
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return failed();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed();
  return acceptor;
}

asio::awaitable<std::string> serve_on(tcp::acceptor acceptor, AppHandle app) {
  co_return co_await serve_router_on(std::move(acceptor), std::make_shared<const Router>(build_router(app)));
}

asio::awaitable<std::string> serve_router_on(tcp::acceptor acceptor, std::shared_ptr<const Router> router) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(executor),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Running out of descriptors or a connection reset before accept is not
      // the end of the service.
      if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
          ec == asio::error::no_buffer_space || ec == asio::error::connection_reset)
        continue;
      co_return ec.message();
    }
    // Answers go out whole at once: without this, the last segment of a large
    // frame waits for the client's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    auto socket_executor = socket.get_executor();
    asio::co_spawn(socket_executor, session(std::move(socket), router), asio::detached);
  }
}

asio::awaitable<std::string> serve_control_plane(AppHandle app, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = bind_control_plane(executor, port);
  if (!acceptor) co_return acceptor.error();
  co_return co_await serve_on(std::move(*acceptor), std::move(app));
}

}  // namespace glimmet::api
