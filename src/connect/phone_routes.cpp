#include "connect/phone_routes.h"

#include "base/text.h"
#include "connect/pairing.h"
#include "connect/token.h"
#include "state/registry.h"
#include "base/runtime.h"
#include "base/urlencoded.h"

namespace glimmet::connect {
namespace {

constexpr std::size_t MAX_NAME = 32;

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True when a comma-separated header list holds `token` (ASCII case-insensitive).
bool has_token(const std::vector<std::string_view>& values, std::string_view token) {
  for (auto value : values) {
    while (!value.empty()) {
      auto comma = value.find(',');
      auto item = trim_ascii(value.substr(0, comma));
      if (ascii_lower(item) == token) return true;
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
  }
  return false;
}

bool form_content_type(const Request& request) {
  auto types = request.header_values("content-type");
  if (types.empty()) return false;
  auto media = ascii_lower(trim_ascii(types.front().substr(0, types.front().find(';'))));
  return media == "application/x-www-form-urlencoded";
}

struct RegisterForm {
  std::string token;
  std::string name;
  std::string url;
};

Result<RegisterForm> read_register_form(std::string_view body) {
  auto pairs = parse_urlencoded(body);
  if (!pairs) return fail(pairs.error());
  RegisterForm form;
  for (auto [member, field] : {std::pair{&form.token, "token"}, {&form.name, "name"}, {&form.url, "url"}}) {
    auto value = form_required(*pairs, field);
    if (!value) return fail(value.error());
    *member = std::move(*value);
  }
  return form;
}

asio::awaitable<Response> register_camera(const PairingServerState& state, const Request& request) {
  if (!form_content_type(request))
    co_return Response::text(415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
  auto form = read_register_form(request.body);
  if (!form) co_return Response::text(422, "Failed to deserialize form body: " + form.error());

  if (!tokens_equal(form->token, state.token)) {
    // The page for the person; a status that says nothing was registered.
    Response expired =
        Response::html(result_page("Link expired", "This pairing code is no longer valid. Start pairing again from Glimmet."));
    expired.status = 403;
    co_return expired;
  }

  // add_source writes state.json: file work goes to the blocking pool.
  AppHandle app = state.app;
  // Named, not a temporary inside the co_await: g++ 12 mishandles the
  // lifetime of temporaries in a co_await expression.
  auto job = [app, name = form->name, url = form->url] { return add_source(*app, name, url); };
  auto added = co_await run_blocking(app->runtime->network(), std::move(job));
  if (!added) co_return Response::text(500, added.error());
  if (!*added) {
    // The same page for the person, and a status that does not call it a success.
    Response refused = Response::html(result_page("Could not connect", added->error()));
    refused.status = 400;
    co_return refused;
  }

  app->pairing.with([](std::shared_ptr<PairingSession>& session) {
    if (session) session->registered = true;
  });
  co_return Response::html(
      result_page("Connected", "Your phone is now a camera in Glimmet. You can close this page."));
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string result_page(std::string_view title, std::string_view message) {
  return "<!doctype html><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<style>body{font:16px/1.5 system-ui,sans-serif;margin:0;padding:2rem;background:#0f1115;color:#e7e9ee}"
         "h1{font-size:1.3rem}</style>"
         "<h1>" +
         html_escape(title) + "</h1><p>" + html_escape(message) + "</p>";
}

std::string live_source_name(const std::optional<std::string>& wanted) {
  std::string name;
  for (char c : wanted.value_or("phone")) {
    if (!name_char(c)) continue;
    name += c;
    if (name.size() == MAX_NAME) break;
  }
  return name.empty() ? "phone" : name;
}

std::optional<Response> refuse_stream(const Request& request, std::string_view token, std::string* name) {
  if (request.method == http::Method::Head) return Response::text(405, "Request method must be `GET`");
  if (!has_token(request.header_values("connection"), "upgrade"))
    return Response::text(400, "Connection header did not include 'upgrade'");
  // Exactly the one protocol this server speaks: "h2c, websocket" asks the
  // server to choose, and it does not.
  auto upgrades = request.header_values("upgrade");
  if (upgrades.size() != 1 || ascii_lower(trim_ascii(upgrades.front())) != "websocket")
    return Response::text(400, "`Upgrade` header did not include 'websocket'");
  auto versions = request.header_values("sec-websocket-version");
  if (versions.size() != 1 || trim_ascii(versions.front()) != "13")
    return Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
  if (request.header_values("sec-websocket-key").empty())
    return Response::text(400, "`Sec-WebSocket-Key` header missing");

  auto pairs = parse_urlencoded(request.query);
  if (!pairs) return Response::text(400, "Failed to deserialize query string: " + pairs.error());
  auto t = form_required(*pairs, "t");
  if (!t) return Response::text(400, "Failed to deserialize query string: " + t.error());
  auto wanted = form_optional(*pairs, "name");
  if (!wanted) return Response::text(400, "Failed to deserialize query string: " + wanted.error());

  if (!tokens_equal(*t, token)) return Response::text(403, "bad pairing token");
  *name = live_source_name(*wanted);
  return std::nullopt;
}

http::Router phone_router(PairingServerState state) {
  auto shared = std::make_shared<const PairingServerState>(std::move(state));
  http::Router router;
  router.get("/", [](Request) -> asio::awaitable<Response> { co_return Response::html(std::string(CAMERA_PAGE)); });
  router.get("/manual",
             [](Request) -> asio::awaitable<Response> { co_return Response::html(std::string(MANUAL_PAGE)); });
  router.post("/register", [shared](Request request) -> asio::awaitable<Response> {
    auto registering = register_camera(*shared, request);
    co_return co_await std::move(registering);
  });
  router.get("/stream", [shared](Request request) -> asio::awaitable<Response> {
    std::string name;
    if (auto refusal = refuse_stream(request, shared->token, &name)) co_return std::move(*refusal);
    Response accepted = Response::empty(101);
    accepted.upgrade_to = std::move(name);
    co_return accepted;
  });
  return router;
}

}  // namespace glimmet::connect
