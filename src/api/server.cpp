// The one translation unit of the control plane that instantiates Beast.
#include "api/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "http/listener.h"
#include "http/session.h"

namespace glimmet::api {
namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A handler that throws still gets an answer, in the API's own words.
asio::awaitable<Response> answer(const Router& router, Request request) {
  Request head;
  head.method = request.method;
  head.headers = request.headers;
  try {
    auto serving = serve_request(router, std::move(request));
    co_return co_await std::move(serving);
  } catch (...) {
  }
  Response response = to_response(ApiError{500, "the request failed: an internal error ended it"});
  apply_cross_origin(response, head);
  co_return response;
}

asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<ControlPlane> plane) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  const Router& router = plane->router();
  co_await http::serve_http(
      stream, buffer, http::SessionLimits{},
      [&router](Request request) { return answer(router, std::move(request)); },
      [](Response& refusal, const Request& request) { apply_cross_origin(refusal, request); });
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
  auto runtime = co_await asio::this_coro::executor;
  co_return co_await http::accept_loop(acceptor, runtime, [&plane](tcp::socket socket) {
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
