// The window page for a browser: GET / answers index.html and /app.js,
// /style.css and /glimmet.svg the rest, from the files compiled into the
// binary. Opened this way the page's origin is the control plane's own, so it
// calls the API with relative addresses and no window shell is involved.
#include <memory>
#include <string>

#include "api/endpoints/endpoints.h"
#include "page/page_files.h"

namespace glimmet::api {
namespace {

std::string content_type(std::string_view mime_type) {
  std::string type(mime_type);
  if (type.starts_with("text/")) type += "; charset=utf-8";
  return type;
}

}  // namespace

void add_page_routes(Router& router) {
  for (const EmbeddedFile& file : embedded_files()) {
    std::string path = "/";
    if (file.name != "index.html") path += file.name;
    auto bytes = std::make_shared<const std::string>(file.bytes);
    std::string type = content_type(file.mime_type);
    router.get(path, [bytes, type](Request) -> asio::awaitable<Response> {
      Response response;
      response.shared_body = bytes;
      response.set_header("content-type", type);
      // Always asked again, so a newer Glimmet's page replaces an older one.
      response.set_header("cache-control", "no-cache");
      response.set_header("x-content-type-options", "nosniff");
      // Never inside another site's frame, where its buttons could be clicked
      // for the user without their knowing.
      response.set_header("x-frame-options", "DENY");
      response.set_header("content-security-policy", "frame-ancestors 'none'");
      co_return response;
    });
  }
}

}  // namespace glimmet::api
