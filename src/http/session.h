#pragma once
// One HTTP/1.1 connection over any Beast stream, plain TCP or TLS alike: reads
// requests within limits, hands each to the server's `serve`, writes the
// answers, and refuses what cannot be read before any handler sees it. Only
// the servers' session units include this file (it instantiates Beast).
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <type_traits>

#include "base/os.h"
#include "http/beast_request.h"
#include "http/body_stream.h"
#include "http/message.h"

namespace glimmet::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

using BeastRequest = beast::http::request<beast::http::string_body>;

// A request that a handler accepted to take the connection over (status 101).
struct Upgrade {
  BeastRequest request;
  std::string to;  // the handler's `upgrade_to`
};

struct SessionLimits {
  std::size_t body = 2 * 1024 * 1024;  // bytes of one request body
  std::size_t header = 64 * 1024;      // bytes of the request line and header fields
  std::chrono::seconds idle{120};      // waiting for, reading or writing one request
};

inline Method method_of(beast::http::verb verb) {
  switch (verb) {
    case beast::http::verb::get: return Method::Get;
    case beast::http::verb::head: return Method::Head;
    case beast::http::verb::post: return Method::Post;
    case beast::http::verb::options: return Method::Options;
    default: return Method::Other;
  }
}

inline Request to_request(const BeastRequest& in, bool with_body) {
  Request r;
  r.method = method_of(in.method());
  r.method_text = std::string(in.method_string());
  copy_target_and_headers(in, r);
  if (with_body) r.body = in.body();
  return r;
}

// True for the parser's complaints about what the client sent, as opposed to
// the connection ending or timing out.
inline bool is_parse_fault(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(beast::http::error::bad_method).category() &&
         ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message &&
         ec != beast::http::error::need_more && ec != beast::http::error::need_buffer;
}

template <class Stream>
asio::awaitable<void> write_response(Stream& stream, const Response& response, bool head, bool keep_alive,
                                     beast::error_code& ec) {
  namespace bhttp = beast::http;
  const std::string& payload = response.payload();
  bhttp::response<bhttp::span_body<const char>> out{static_cast<bhttp::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) out.set(name, value);
  out.keep_alive(keep_alive);
  if (head) {
    out.content_length(payload.size());
  } else {
    out.body() = {payload.data(), payload.size()};
    out.prepare_payload();
  }
  bhttp::response_serializer<bhttp::span_body<const char>> serializer(out);
  if (head) {
    serializer.split(true);
    co_await bhttp::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  } else {
    co_await bhttp::async_write(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  }
}

// An answer whose body is a BodyStream: the head, then each piece as a chunk
// as soon as it comes, then the last chunk.
template <class Stream>
asio::awaitable<void> write_streamed(Stream& stream, const Response& response, bool keep_alive,
                                     std::chrono::seconds idle, beast::error_code& ec) {
  namespace bhttp = beast::http;
  bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) head.set(name, value);
  head.keep_alive(keep_alive);
  head.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  beast::get_lowest_layer(stream).expires_after(idle);
  co_await bhttp::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  while (!ec) {
    auto piece = co_await response.body_stream->next();
    beast::get_lowest_layer(stream).expires_after(idle);
    if (!piece) {
      co_await asio::async_write(stream, bhttp::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (piece->empty()) continue;  // an empty chunk would end the body
    co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(*piece)),
                               asio::redirect_error(asio::use_awaitable, ec));
  }
}

// After a refusal that the client may still be sending a body into, read and
// drop what arrives for a moment (a lingering close), so that it gets to read
// the refusal instead of a reset connection.
template <class Stream>
asio::awaitable<void> drain(Stream& stream, std::size_t at_most) {
  beast::error_code ec;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) stream.socket().shutdown(asio::socket_base::shutdown_send, ec);
  std::array<char, 64 * 1024> scratch;
  std::size_t dropped = 0;
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  while (!ec && dropped < at_most)
    dropped += co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
}

// The watch on one request's connection: `gone` goes up when the client closes
// the connection while its request is being answered.
struct ClientWatch {
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> over = std::make_shared<std::atomic<bool>>(false);
  bool armed = false;
};

// Waits for the socket to become readable without reading: an end of stream
// or a reset then means the client has gone; bytes (a pipelined request) mean
// nothing and end the watch. The completion never touches the socket object,
// which may be gone by then.
inline void watch_for_close(asio::ip::tcp::socket& socket, const ClientWatch& watch) {
  auto handle = static_cast<std::intptr_t>(socket.native_handle());
  socket.async_wait(asio::socket_base::wait_read,
                    [gone = watch.gone, over = watch.over, handle](const boost::system::error_code& ec) {
                      if (ec || over->load()) return;
                      if (os::peer_gone(handle)) gone->store(true);
                    });
}

// Serves requests on `stream` until the client leaves, a limit is broken or a
// read fails. `serve` is `awaitable<Response>(Request)` and must not throw;
// `decorate(Response&, const Request&)` finishes the refusals this session
// makes itself (the server's cross-origin headers, say). An answer with status
// 101 and `upgrade_to` set is not written: the request comes back to the
// caller, which takes the connection over.
template <class Stream, class Serve, class Decorate>
asio::awaitable<std::optional<Upgrade>> serve_http(Stream& stream, beast::flat_buffer& buffer,
                                                        SessionLimits limits, Serve serve, Decorate decorate) {
  namespace bhttp = beast::http;
  beast::error_code ec;
  auto refuse = [&](unsigned status, std::string text, const BeastRequest& partial) {
    Response refusal = Response::text(status, std::move(text));
    decorate(refusal, to_request(partial, false));
    return refusal;
  };
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header));
    parser.body_limit(limits.body);
    beast::get_lowest_layer(stream).expires_after(limits.idle);
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == bhttp::error::header_limit) {
      co_await write_response(stream, refuse(431, "Request header fields too large", parser.get()), false, false, ec);
      if (!ec) co_await drain(stream, limits.body);
      break;
    }
    // A declared length over the limit shows already here; it is refused below.
    if (is_parse_fault(ec) && ec != bhttp::error::body_limit) {
      co_await write_response(stream, refuse(400, "Failed to read the request: " + ec.message(), parser.get()), false,
                              false, ec);
      if (!ec) co_await drain(stream, limits.body);
      break;
    }
    if (ec && ec != bhttp::error::body_limit) break;  // end of stream, timeout, reset
    if (!ec && !parser.is_done()) {
      if (auto expect = parser.get()[bhttp::field::expect]; beast::iequals(expect, "100-continue")) {
        bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
        co_await bhttp::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
      }
      if (!ec) co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == bhttp::error::body_limit || is_parse_fault(ec)) {
      unsigned status = ec == bhttp::error::body_limit ? 413 : 400;
      std::string why = ec == bhttp::error::body_limit ? "length limit exceeded" : ec.message();
      co_await write_response(stream, refuse(status, "Failed to buffer the request body: " + why, parser.get()),
                              false, false, ec);
      if (!ec) co_await drain(stream, 4 * limits.body);
      break;
    }
    if (ec) break;

    bool keep_alive = parser.get().keep_alive();
    bool head = parser.get().method() == bhttp::verb::head;
    auto& socket = beast::get_lowest_layer(stream).socket();
    auto watch = std::make_shared<ClientWatch>();
    Request request = to_request(parser.get(), true);
    request.watch_client = [watch, &socket]() -> std::shared_ptr<const std::atomic<bool>> {
      if (!watch->armed) {
        watch->armed = true;
        watch_for_close(socket, *watch);
      }
      return watch->gone;
    };
    Response response = co_await serve(std::move(request));
    if (watch->armed) {
      watch->over->store(true);
      beast::error_code ignored;
      socket.cancel(ignored);
      if (watch->gone->load()) break;  // nobody is left to read the answer
    }
    if (response.status == 101 && response.upgrade_to) co_return Upgrade{parser.release(), *response.upgrade_to};
    beast::get_lowest_layer(stream).expires_after(limits.idle);
    if (response.body_stream && !head)
      co_await write_streamed(stream, response, keep_alive, limits.idle, ec);
    else
      co_await write_response(stream, response, head, keep_alive, ec);
    if (ec || !keep_alive) break;
  }
  co_return std::nullopt;
}

}  // namespace glimmet::http
