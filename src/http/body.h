#pragma once
// Request records read from a JSON body, a query string or a form, refused
// with the plain-text answers before a handler does any work.
#include <expected>

#include "base/result.h"
#include "base/strict_json.h"
#include "base/urlencoded.h"
#include "http/message.h"

namespace glimmet::http {

using Json = json_read::Json;

Response refuse_record(const std::string& why);  // 422, "Failed to deserialize the JSON body ..."
Response refuse_query(const std::string& why);   // 400, "Failed to deserialize query string: ..."

// True when the request's media type is application/json or application/*+json.
bool json_content_type(const Request& request);

// The body as a JSON value for a request record: 415 without a JSON content
// type, 400 when it is not JSON, 422 when a member repeats.
std::expected<Json, Response> read_json(const Request& request);

// Reads a JSON body into a record with `read` (422 when it does not fit).
template <class T>
std::expected<T, Response> read_body(const Request& request, Result<T> (*read)(const Json&)) {
  auto json = read_json(request);
  if (!json) return std::unexpected(std::move(json.error()));
  auto record = read(*json);
  if (!record) return std::unexpected(refuse_record(record.error()));
  return std::move(*record);
}

// Reads the query string into a record with `read` (400 when it does not fit).
template <class T>
std::expected<T, Response> read_query(const Request& request, Result<T> (*read)(const FormPairs&)) {
  auto pairs = parse_urlencoded(request.query);
  if (!pairs) return std::unexpected(refuse_query(pairs.error()));
  auto record = read(*pairs);
  if (!record) return std::unexpected(refuse_query(record.error()));
  return std::move(*record);
}

}  // namespace glimmet::http
