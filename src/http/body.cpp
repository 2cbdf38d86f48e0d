/*
 * Turns a request body into JSON or a plain-text refusal: read_json checks the media type and then
 * parses, and the header's read_body and read_query templates wrap record errors with
 * refuse_record and refuse_query.
 */
#include "http/body.h"

#include "base/text.h"

namespace glimmet::http {

bool json_content_type(const Request& request) {
  auto type = request.header("content-type");
  if (!type) return false;
  // Parameters after ";" and case are ignored: "Application/Problem+JSON; charset=utf-8" becomes
  // "application/problem+json", which passes.
  std::string media = ascii_lower(trim_ascii(type->substr(0, type->find(';'))));
  return media == "application/json" || (media.starts_with("application/") && media.ends_with("+json"));
}

std::expected<Json, Response> read_json(const Request& request) {
  if (!json_content_type(request))
    return std::unexpected(Response::text(415, "Expected request with `Content-Type: application/json`"));
  auto parsed = json_read::parse(request.body);
  if (!parsed) {
    // A Shape fault is answered 422, like a record that does not fit; any other parse fault gets
    // 400.
    if (parsed.error().fault == json_read::Fault::Shape) return std::unexpected(refuse_record(parsed.error().message));
    return std::unexpected(Response::text(400, "Failed to parse the request body as JSON: " + parsed.error().message));
  }
  return std::move(*parsed);
}

Response refuse_record(const std::string& why) {
  return Response::text(422, "Failed to deserialize the JSON body into the target type: " + why);
}

Response refuse_query(const std::string& why) {
  return Response::text(400, "Failed to deserialize query string: " + why);
}

}  // namespace glimmet::http
