#include "client/http_client.h"
#include "base/version.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace glimmet::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Frames are a few megabytes at most; anything bigger is not a Glimmet answer.
constexpr std::uint64_t BODY_LIMIT = 64 * 1024 * 1024;

std::string address_text(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

std::string not_running_text(std::uint16_t port) {
  return "Glimmet is not running on " + address_text(port) +
         " — start it with `glimmet` (or `glimmet --headless` on a machine without a desktop) and try again.";
}

Result<HttpReply> http_exchange(std::uint16_t port, std::string_view method, std::string_view target,
                                std::string_view json_body, std::chrono::seconds timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(timeout);
  beast::error_code ec;
  stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec == asio::error::connection_refused) return fail(not_running_text(port));
  if (ec) return fail("could not reach Glimmet on " + address_text(port) + ": " + ec.message());

  http::request<http::string_body> request{http::string_to_verb(beast::string_view(method.data(), method.size())),
                                           beast::string_view(target.data(), target.size()), 11};
  request.set(http::field::host, address_text(port));
  request.set(http::field::user_agent, std::string("glimmet-cli/") + VERSION);
  request.set(http::field::connection, "close");
  if (method == "POST") {
    request.set(http::field::content_type, "application/json");
    request.body() = std::string(json_body);
    request.prepare_payload();
  }
  http::write(stream, request, ec);
  if (ec) return fail("sending the request to Glimmet on " + address_text(port) + " failed: " + ec.message());

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(BODY_LIMIT);
  http::read(stream, buffer, parser, ec);
  if (ec == beast::error::timeout)
    return fail("Glimmet on " + address_text(port) + " did not answer within " +
                std::to_string(timeout.count()) + " seconds");
  if (ec) return fail("reading Glimmet's answer on " + address_text(port) + " failed: " + ec.message());

  auto& response = parser.get();
  HttpReply reply;
  reply.status = response.result_int();
  reply.content_type = std::string(response[http::field::content_type]);
  reply.body = std::move(response.body());
  for (const auto& field : response)
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return reply;
}

}  // namespace glimmet::client
