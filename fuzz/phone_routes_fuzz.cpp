// The pairing server's answers on arbitrary requests: the input is read as an
// HTTP request the way the session reads one (Beast's parser, then the shared
// copy into the request value) and handed to the phone router; the /stream
// checks are also called directly. Every answer is a real status, and only an
// accepted stream answers 101.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "connect/phone_routes.h"
#include "http/beast_request.h"

using namespace glimmet;
namespace beast = boost::beast;

namespace {

constexpr std::string_view TOKEN = "fuzz-token-0123456789";

http::Method method_of(beast::http::verb verb) {
  switch (verb) {
    case beast::http::verb::get: return http::Method::Get;
    case beast::http::verb::head: return http::Method::Head;
    case beast::http::verb::post: return http::Method::Post;
    default: return http::Method::Other;
  }
}

const http::Router& router() {
  static const http::Router table = connect::phone_router({std::make_shared<App>(std::make_shared<Runtime>()), std::string(TOKEN)});
  return table;
}

void check(const http::Response& response) {
  if (response.status < 100 || response.status > 599) std::abort();
  if ((response.status == 101) != response.upgrade_to.has_value()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A registration with the right token writes state.json: into a private directory.
  char dir[] = "/tmp/glimmet-fuzz-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("XDG_CONFIG_HOME", dir, 1);
  setenv("HOME", dir, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beast::http::request_parser<beast::http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(64 * 1024);
  parser.eager(true);
  beast::error_code ec;
  parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec) return 0;
  }
  const auto& in = parser.get();

  http::Request request;
  request.method = method_of(in.method());
  request.method_text = std::string(in.method_string());
  http::copy_target_and_headers(in, request);
  request.body = in.body();

  std::string name;
  if (auto refusal = connect::refuse_stream(request, TOKEN, &name))
    check(*refusal);
  else if (name.empty() || name.size() > 32)
    std::abort();

  boost::asio::io_context io;
  auto answer = boost::asio::co_spawn(io, router().dispatch(std::move(request)), boost::asio::use_future);
  io.run();
  check(answer.get());
  return 0;
}
