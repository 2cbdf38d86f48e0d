// The one translation unit of the pairing server that instantiates Beast (HTTP
// over TLS and the secure WebSocket). What to answer is decided in
// phone_routes.cpp; this file only moves bytes.
#include "connect/pairing_server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <map>
#include <mutex>

#include "base/text.h"
#include "connect/phone_frame.h"
#include "http/listener.h"
#include "http/session.h"

namespace glimmet::connect {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Anyone on the local network can connect, token or not, so a connection
// that is still an HTTP exchange (not yet a frame stream, which needs the
// token) is kept on a short lead: its TLS handshake must be done within
// HANDSHAKE_LIMIT and then each request must arrive within EXCHANGE_LIMIT; at
// most PENDING_LIMIT of them are open at once, and at most
// PENDING_PER_ADDRESS from one address, so that one host cannot hold every
// place while another's phone waits. Any further connection is closed as soon
// as it is accepted. A phone needs a handful (its pages, then the stream's
// upgrade).
constexpr auto HANDSHAKE_LIMIT = std::chrono::seconds(10);
constexpr auto EXCHANGE_LIMIT = std::chrono::seconds(10);
constexpr std::size_t PENDING_LIMIT = 32;
constexpr std::size_t PENDING_PER_ADDRESS = 8;
constexpr auto CLOSE_LIMIT = std::chrono::seconds(5);

// Frame-stream limits: a message of at most 64 MiB, made of frames of at most
// 16 MiB each.
constexpr std::size_t MESSAGE_LIMIT = 64 * 1024 * 1024;
constexpr std::size_t FRAME_LIMIT = 16 * 1024 * 1024;
constexpr std::size_t SHRINK_ABOVE = 4 * 1024 * 1024;
// A phone that vanishes without closing (Wi-Fi gone) would otherwise keep its
// live source, and so the session, open for ever: the stream pings after half
// this long without traffic and ends when the other half passes unanswered.
// Browsers answer pings on their own, so a phone that is there but sends
// nothing keeps its stream.
constexpr auto STREAM_IDLE_LIMIT = std::chrono::seconds(60);

// One accepted connection while it is an HTTP exchange.
struct Connection {
  Connection(tcp::socket socket, ssl::context& tls)
      : executor(socket.get_executor()), peer(peer_address(socket)), stream(std::move(socket), tls) {}
  asio::any_io_executor executor;  // the connection's strand
  asio::ip::address peer;          // the client's address (unspecified when it could not be read)
  TlsStream stream;                // moved out when the connection becomes a frame stream
  bool upgraded = false;           // touched only on `executor`

  static asio::ip::address peer_address(const tcp::socket& socket) {
    beast::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    return ec ? asio::ip::address() : endpoint.address();
  }
};

// Closes the connection's socket unless it has become a frame stream. Runs on
// the connection's strand, so it cannot race the coroutine that serves it.
void drop(const std::shared_ptr<Connection>& connection) {
  asio::post(connection->executor, [connection] {
    if (connection->upgraded) return;
    beast::error_code ec;
    beast::get_lowest_layer(connection->stream).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(connection->stream).socket().close(ec);
  });
}

}  // namespace

struct PairingServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor runtime, tcp::acceptor acceptor, std::shared_ptr<ssl::context> tls,
       PairingServerState state)
      : runtime(std::move(runtime)),
        acceptor(std::move(acceptor)),
        tls(std::move(tls)),
        app(state.app),
        router(phone_router(std::move(state))) {}

  asio::any_io_executor runtime;
  tcp::acceptor acceptor;  // used only on its own strand
  std::shared_ptr<ssl::context> tls;
  AppHandle app;
  http::Router router;

  std::mutex lock;
  bool stopped = false;                                          // guarded by lock
  std::uint64_t next_id = 0;                                     // guarded by lock
  std::map<std::uint64_t, std::shared_ptr<Connection>> exchanges;  // guarded by lock
  std::map<asio::ip::address, std::size_t> per_address;         // guarded by lock: exchanges by peer

  // Registers a connection so that shutdown can drop it; nothing once
  // stopped, or when PENDING_LIMIT exchanges, or PENDING_PER_ADDRESS from
  // the connection's address, are open already.
  std::optional<std::uint64_t> enroll(const std::shared_ptr<Connection>& connection) {
    std::lock_guard guard(lock);
    if (stopped || exchanges.size() >= PENDING_LIMIT) return std::nullopt;
    std::size_t& from_peer = per_address[connection->peer];
    if (from_peer >= PENDING_PER_ADDRESS) return std::nullopt;
    ++from_peer;
    exchanges.emplace(next_id, connection);
    return next_id++;
  }

  // False when shutdown already took the connection (and is dropping it).
  bool withdraw(std::uint64_t id) {
    std::lock_guard guard(lock);
    auto found = exchanges.find(id);
    if (found == exchanges.end()) return false;
    auto from_peer = per_address.find(found->second->peer);
    if (--from_peer->second == 0) per_address.erase(from_peer);
    exchanges.erase(found);
    return true;
  }

  void shutdown() {
    std::map<std::uint64_t, std::shared_ptr<Connection>> victims;
    {
      std::lock_guard guard(lock);
      if (stopped) return;
      stopped = true;
      victims.swap(exchanges);
      per_address.clear();
    }
    asio::post(acceptor.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor.close(ec);
    });
    for (const auto& [id, connection] : victims) drop(connection);
  }
};

void PairingServer::shutdown() {
  if (auto impl = impl_.lock()) impl->shutdown();
}

namespace {

// The frame stream of one phone: a live source fed with every message that is
// a JPEG, until the phone closes, the connection ends or a limit is broken.
// Holds no reference to the session or its server: a stop does not end it.
// `tls` keeps the server's TLS context alive as long as the stream (parameters
// outlive the frame's locals).
asio::awaitable<void> run_stream(AppHandle app, [[maybe_unused]] std::shared_ptr<ssl::context> tls,
                                 TlsStream tls_stream,
                                 http::BeastRequest upgrade, std::string name) {
  websocket::stream<TlsStream> ws(std::move(tls_stream));
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = EXCHANGE_LIMIT;
  timeouts.idle_timeout = STREAM_IDLE_LIMIT;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  ws.binary(true);

  beast::error_code ec;
  co_await ws.async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  auto source = app->live.open_live_source(name);
  beast::flat_buffer message;
  std::size_t received = 0;  // bytes of the message so far
  for (;;) {
    // The stream only checks its limit when a frame header arrives, against
    // the message's bytes so far plus the frame's length: allowing exactly
    // one more frame's worth here bounds every frame, and the cap bounds the
    // message.
    ws.read_message_max(std::min(MESSAGE_LIMIT, received + FRAME_LIMIT));
    std::size_t n = co_await ws.async_read_some(message, 0, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    received += n;
    if (!ws.is_message_done()) continue;
    std::string_view bytes(static_cast<const char*>(message.data().data()), message.size());
    if (ws.got_binary())
      if (auto frame = phone_frame(bytes)) source->push_frame(std::move(*frame));
    message.clear();
    received = 0;
    // One oversized message must not pin its memory for the rest of the stream.
    if (message.capacity() > SHRINK_ABOVE) message.shrink_to_fit();
  }
  app->live.close_live_source(source);
}

asio::awaitable<void> serve_connection(std::shared_ptr<PairingServer::Impl> server,
                                       std::shared_ptr<Connection> connection) {
  // Stopped meanwhile, or too many open: the socket closes with the connection.
  auto id = server->enroll(connection);
  if (!id) co_return;
  TlsStream& stream = connection->stream;
  beast::error_code ec;
  bool dropped = false;

  beast::get_lowest_layer(stream).expires_after(HANDSHAKE_LIMIT);
  co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));

  beast::flat_buffer buffer;
  std::optional<http::Upgrade> upgrade;
  if (!ec) {
    const http::Router& router = server->router;
    auto serving = http::serve_http(
        stream, buffer, http::SessionLimits{.idle = EXCHANGE_LIMIT},
        [&router](Request request) -> asio::awaitable<Response> {
          try {
            auto dispatching = router.dispatch(std::move(request));
            co_return co_await std::move(dispatching);
          } catch (...) {
          }
          co_return Response::text(500, "the request failed: an internal error ended it");
        },
        [](Response&, const Request&) {});
    upgrade = co_await std::move(serving);
  }
  if (upgrade) {
    // A stopped server accepts no new stream, even one asked for in time.
    if (!server->withdraw(*id)) co_return;
    connection->upgraded = true;
    AppHandle app = server->app;
    auto tls = server->tls;
    server.reset();  // the stream keeps nothing of the server
    co_await run_stream(std::move(app), std::move(tls), std::move(connection->stream), std::move(upgrade->request),
                        std::move(upgrade->to));
    co_return;
  }
  dropped = !server->withdraw(*id);
  if (!ec && !dropped) {
    beast::get_lowest_layer(stream).expires_after(CLOSE_LIMIT);
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<void> accept_loop(std::shared_ptr<PairingServer::Impl> server) {
  // Another failure is unreported: the session stays in the slot until stopped.
  // Each connection on a strand of its own: the runtime may run on several threads.
  auto place = [&server] { return asio::make_strand(server->runtime); };
  co_await http::accept_loop(server->acceptor, place, [&server](tcp::socket socket) {
    auto connection = std::make_shared<Connection>(std::move(socket), *server->tls);
    asio::co_spawn(connection->executor, serve_connection(server, connection), asio::detached);
  });
}

}  // namespace

Result<std::shared_ptr<PairingServer>> launch_pairing_server(asio::any_io_executor runtime, const std::string& address,
                                                             std::shared_ptr<ssl::context> tls,
                                                             PairingServerState state) {
  beast::error_code ec;
  auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return fail(ec.message());
  auto listening = http::listen_on(asio::make_strand(runtime), tcp::endpoint(ip, 0));
  if (!listening) return fail(listening.error());
  tcp::acceptor acceptor = std::move(*listening);
  std::uint16_t port = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());

  auto impl = std::make_shared<PairingServer::Impl>(runtime, std::move(acceptor), std::move(tls), std::move(state));
  auto handle = std::make_shared<PairingServer>(impl, port);
  asio::co_spawn(impl->acceptor.get_executor(), accept_loop(impl), asio::detached);
  return handle;
}

}  // namespace glimmet::connect
