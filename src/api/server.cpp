// The one translation unit of the control plane that instantiates Beast.
#include "api/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/os.h"
#include "http/listener.h"
#include "http/session.h"

namespace glimmet::api {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<ControlPlane> plane) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  const Router& router = plane->router();
  co_await http::serve_http(
      stream, buffer, http::SessionLimits{},
      [&router](Request request) { return serve_request(router, std::move(request)); },
      [](Response& refusal, const Request& request) { apply_cross_origin(refusal, request); }, &plane->body_files());
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

Result<tcp::acceptor> bind_control_plane(asio::any_io_executor executor, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  auto acceptor = http::listen_on(executor, endpoint);
  if (!acceptor) return fail("bind 127.0.0.1:" + std::to_string(port) + ": " + acceptor.error());
  return acceptor;
}

asio::awaitable<std::string> serve_on(tcp::acceptor acceptor, std::shared_ptr<ControlPlane> plane) {
  // Frames are sent from memory files, and a client that leaves mid-frame
  // must fail that send, not end the process.
  os::ignore_broken_pipes();
  // Connections are dealt out to the runtime's connection threads: one
  // thread per connection, so a session needs no strand.
  std::shared_ptr<Runtime> runtime = plane->app()->runtime;
  auto place = [&runtime] { return runtime->connection_context().get_executor(); };
  co_return co_await http::accept_loop(acceptor, place, [&plane](tcp::socket socket) {
    plane->count_connection();
    // Answers go out whole at once: without this, the last segment of a large
    // frame waits for the client's delayed acknowledgement.
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, session(std::move(socket), plane), asio::detached);
  });
}

asio::awaitable<std::string> serve_control_plane(std::shared_ptr<ControlPlane> plane, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto acceptor = bind_control_plane(executor, port);
  if (!acceptor) co_return acceptor.error();
  co_return co_await serve_on(std::move(*acceptor), std::move(plane));
}

}  // namespace glimmet::api
