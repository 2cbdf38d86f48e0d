#pragma once
// One HTTP/1.1 connection over any Beast stream, plain TCP or TLS alike: reads
// requests within limits, hands each to the server's `serve`, writes the
// answers, and refuses what cannot be read before any handler sees it. Only
// the servers' session units include this file (it instantiates Beast).
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <memory_resource>
#include <optional>
#include <type_traits>

#include "base/os.h"
#include "http/beast_request.h"
#include "http/body_files.h"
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

// The server's own request value; the body moves over when `with_body`.
inline Request to_request(BeastRequest& in, bool with_body) {
  Request r;
  r.method = method_of(in.method());
  if (r.method == Method::Other) r.method_text = std::string(in.method_string());
  copy_target_and_headers(in, r);
  if (with_body) r.body = std::move(in.body());
  return r;
}

// True for the parser's complaints about what the client sent, as opposed to
// the connection ending or timing out.
inline bool is_parse_fault(const beast::error_code& ec) {
  return ec.category() == beast::http::make_error_code(beast::http::error::bad_method).category() &&
         ec != beast::http::error::end_of_stream && ec != beast::http::error::partial_message &&
         ec != beast::http::error::need_more && ec != beast::http::error::need_buffer;
}

// Header fields of an answer, kept in the connection's scratch memory.
using AnswerFields = beast::http::basic_fields<std::pmr::polymorphic_allocator<char>>;

// Memory for the header fields of one answer at a time, reused for every
// answer on the connection: most answers then need no allocation for them.
class AnswerScratch {
 public:
  AnswerScratch() : pool_(bytes_.data(), bytes_.size()) {}
  AnswerScratch(const AnswerScratch&) = delete;
  AnswerScratch& operator=(const AnswerScratch&) = delete;
  // Forgets the last answer's fields.
  std::pmr::memory_resource* fresh() {
    pool_.release();
    return &pool_;
  }

 private:
  std::array<std::byte, 1536> bytes_;
  std::pmr::monotonic_buffer_resource pool_;
};

// One deadline for a connection's reads and writes, moved forward as the
// session goes. A single timer per connection, set again only when it fires
// before the deadline, instead of one armed for every read and write. When the
// deadline passes the connection is closed, as Beast's own timeouts do; while
// a handler runs (paused) nothing is timed.
class ConnectionDeadline {
 public:
  using clock = std::chrono::steady_clock;

  explicit ConnectionDeadline(asio::ip::tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}
  ~ConnectionDeadline() {
    state_->over = true;
    state_->timer.cancel();
  }
  ConnectionDeadline(const ConnectionDeadline&) = delete;
  ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;

  // What is read or written from now on must be done within `limit`.
  void extend(clock::duration limit) {
    state_->at = clock::now() + limit;
    if (!state_->armed) arm(state_);
  }
  // Nothing is timed until the next `extend`.
  void pause() { state_->at = clock::time_point::max(); }

 private:
  struct State {
    explicit State(asio::ip::tcp::socket& s) : socket(s), timer(s.get_executor()) {}
    asio::ip::tcp::socket& socket;
    asio::steady_timer timer;
    clock::time_point at = clock::time_point::max();
    bool armed = false;
    bool over = false;  // the session has ended: the socket may be gone
  };

  static void arm(const std::shared_ptr<State>& state) {
    if (state->at == clock::time_point::max()) return;
    state->armed = true;
    state->timer.expires_at(state->at);
    state->timer.async_wait([state](const boost::system::error_code& ec) {
      state->armed = false;
      if (ec || state->over) return;
      if (clock::now() < state->at) return arm(state);  // moved forward (or paused) meanwhile
      beast::error_code ignored;
      state->socket.close(ignored);
    });
  }

  std::shared_ptr<State> state_;
};

// Sends `head` and then the whole of `file` on the stream's socket, waiting
// for room as the client reads (the session's deadline bounds the whole).
inline asio::awaitable<void> send_file_body(beast::tcp_stream& stream, std::string_view head,
                                            const os::MemoryFile& file, beast::error_code& ec) {
  auto& socket = stream.socket();
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
  if (ec) co_return;
  auto handle = static_cast<std::intptr_t>(socket.native_handle());
  std::size_t offset = 0;
  while (offset < head.size() + file.size()) {
    os::FileSent sent = os::send_file(handle, head, file, offset);
    if (sent.error) {
      ec = beast::error_code(sent.error.value(), boost::system::generic_category());
      break;
    }
    offset += sent.count;
    if (sent.would_block) {
      co_await socket.async_wait(asio::socket_base::wait_write, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
  }
}

// Writes one answer: Beast lays out the head, which then goes out with the
// body in one write (or ahead of its memory file).
template <class Stream>
asio::awaitable<void> write_response(Stream& stream, const Response& response, bool head, bool keep_alive,
                                     beast::error_code& ec, AnswerScratch& scratch, BodyFiles* files = nullptr) {
  namespace bhttp = beast::http;
  ec = {};  // a refusal is written after the read's error
  const std::string& payload = response.payload();
  std::pmr::memory_resource* memory = scratch.fresh();
  bhttp::response<bhttp::span_body<const char>, AnswerFields> out{
      std::piecewise_construct, std::make_tuple(), std::make_tuple(std::pmr::polymorphic_allocator<char>(memory))};
  out.result(static_cast<bhttp::status>(response.status));
  out.version(11);
  for (const auto& [name, value] : response.headers) out.set(name, value);
  out.keep_alive(keep_alive);
  out.body() = {payload.data(), payload.size()};
  out.prepare_payload();  // HEAD too: its length is the body's a GET would get
  bhttp::response_serializer<bhttp::span_body<const char>, AnswerFields> serializer(out);
  serializer.split(true);
  std::pmr::string head_text(memory);
  while (!ec && !serializer.is_header_done()) {
    std::size_t taken = 0;
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto piece : beast::buffers_range_ref(buffers))
        head_text.append(static_cast<const char*>(piece.data()), piece.size());
      taken = beast::buffer_bytes(buffers);
    });
    serializer.consume(taken);
  }
  if (ec) co_return;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    // A large shared body asked for before goes out from its memory file.
    if (!head && files) {
      if (auto file = files->file_for(response.shared_body)) {
        co_await send_file_body(stream, head_text, *file, ec);
        co_return;
      }
    }
  }
  std::array<asio::const_buffer, 2> pieces{asio::buffer(head_text.data(), head_text.size()),
                                           head ? asio::const_buffer() : asio::buffer(payload)};
  co_await asio::async_write(stream, pieces, asio::redirect_error(asio::use_awaitable, ec));
}

// An answer whose body is a BodyStream: the head, then each piece as a chunk
// as soon as it comes, then the last chunk.
template <class Stream>
asio::awaitable<void> write_streamed(Stream& stream, const Response& response, bool keep_alive,
                                     std::chrono::seconds idle, ConnectionDeadline& deadline, beast::error_code& ec) {
  namespace bhttp = beast::http;
  bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) head.set(name, value);
  head.keep_alive(keep_alive);
  head.chunked(true);
  bhttp::response_serializer<bhttp::empty_body> serializer(head);
  deadline.extend(idle);
  co_await bhttp::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
  while (!ec) {
    deadline.pause();  // the next piece may be a while coming
    auto piece = co_await response.body_stream->next();
    deadline.extend(idle);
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
// read fails. With `files`, large shared bodies asked for again are sent from
// memory files (plain TCP only). `serve` is `awaitable<Response>(Request)` and must not throw;
// `decorate(Response&, const Request&)` finishes the refusals this session
// makes itself (the server's cross-origin headers, say). An answer with status
// 101 and `upgrade_to` set is not written: the request comes back to the
// caller, which takes the connection over.
template <class Stream, class Serve, class Decorate>
asio::awaitable<std::optional<Upgrade>> serve_http(Stream& stream, beast::flat_buffer& buffer,
                                                        SessionLimits limits, Serve serve, Decorate decorate,
                                                        BodyFiles* files = nullptr) {
  namespace bhttp = beast::http;
  beast::error_code ec;
  AnswerScratch scratch;
  // The watch on the connection while one request is answered; made only
  // when its handler asks for it.
  std::shared_ptr<ClientWatch> watch;
  beast::get_lowest_layer(stream).expires_never();  // timed by `deadline` instead
  ConnectionDeadline deadline(beast::get_lowest_layer(stream).socket());
  auto refuse = [&](unsigned status, std::string text, BeastRequest& partial) {
    Response refusal = Response::text(status, std::move(text));
    decorate(refusal, to_request(partial, false));
    return refusal;
  };
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header));
    parser.body_limit(limits.body);
    deadline.extend(limits.idle);
    co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == bhttp::error::header_limit) {
      co_await write_response(stream, refuse(431, "Request header fields too large", parser.get()), false, false, ec, scratch);
      if (!ec) co_await drain(stream, limits.body);
      break;
    }
    // A declared length over the limit shows already here; it is refused below.
    if (is_parse_fault(ec) && ec != bhttp::error::body_limit) {
      co_await write_response(stream, refuse(400, "Failed to read the request: " + ec.message(), parser.get()), false,
                              false, ec, scratch);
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
                              false, false, ec, scratch);
      if (!ec) co_await drain(stream, 4 * limits.body);
      break;
    }
    if (ec) break;

    bool keep_alive = parser.get().keep_alive();
    bool head = parser.get().method() == bhttp::verb::head;
    auto& socket = beast::get_lowest_layer(stream).socket();
    watch.reset();
    Request request = to_request(parser.get(), true);
    request.watch_client = [&watch, &socket]() -> std::shared_ptr<const std::atomic<bool>> {
      if (!watch) {
        watch = std::make_shared<ClientWatch>();
        watch_for_close(socket, *watch);
      }
      return watch->gone;
    };
    deadline.pause();
    Response response = co_await serve(std::move(request));
    if (watch) {
      watch->over->store(true);
      beast::error_code ignored;
      socket.cancel(ignored);
      if (watch->gone->load()) break;  // nobody is left to read the answer
    }
    if (response.status == 101 && response.upgrade_to) co_return Upgrade{parser.release(), *response.upgrade_to};
    deadline.extend(limits.idle);
    if (response.body_stream && !head)
      co_await write_streamed(stream, response, keep_alive, limits.idle, deadline, ec);
    else
      co_await write_response(stream, response, head, keep_alive, ec, scratch, files);
    if (ec || !keep_alive) break;
  }
  co_return std::nullopt;
}

}  // namespace glimmet::http
