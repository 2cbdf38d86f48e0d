#include "client/api_client.h"

#include "base/device_id.h"
#include "base/text.h"
#include "client/http_client.h"

namespace glimmet::client {

namespace {

// The message of an answer that is not a success: the JSON `error` member when
// the service sent one, else its plain-text refusal, else the bare status.
std::string failure_text(const HttpReply& reply) {
  auto json = Json::parse(reply.body, nullptr, false);
  if (json.is_object() && json.contains("error") && json["error"].is_string())
    return json["error"].get<std::string>();
  std::string text = reply.body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!text.empty() && text.size() < 2000 && text.find('\n') == std::string::npos) return text;
  return "Glimmet answered HTTP " + std::to_string(reply.status);
}

ApiResult<HttpReply> exchange(std::uint16_t port, std::string_view method, const std::string& target,
                              const std::string& body = {},
                              std::chrono::seconds timeout = std::chrono::seconds(120)) {
  auto reply = http_exchange(port, method, target, body, timeout);
  if (!reply) return std::unexpected(ApiFailure{0, reply.error()});
  if (reply->status < 200 || reply->status >= 300)
    return std::unexpected(ApiFailure{reply->status, failure_text(*reply)});
  return std::move(*reply);
}

ApiResult<ApiClient::JsonReply> as_json(ApiResult<HttpReply> reply) {
  if (!reply) return std::unexpected(reply.error());
  auto value = Json::parse(reply->body, nullptr, false);
  if (value.is_discarded())
    return std::unexpected(ApiFailure{reply->status, "Glimmet's answer was not JSON"});
  return ApiClient::JsonReply{std::move(value), std::move(reply->body)};
}

// A frame answer: the JPEG and its facts; a body that is not a JPEG is a failure.
ApiResult<FrameReply> frame_reply(ApiResult<HttpReply> reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->body.size() < 4 || static_cast<unsigned char>(reply->body[0]) != 0xFF ||
      static_cast<unsigned char>(reply->body[1]) != 0xD8)
    return std::unexpected(ApiFailure{reply->status, "Glimmet's answer was not a JPEG image"});
  FrameReply frame{std::move(reply->body), {}};
  for (const auto& [name, value] : reply->headers) read_fact_header(frame.facts, name, value);
  return frame;
}

}  // namespace

std::string frame_query(const FrameAsk& ask) {
  std::string query;
  auto add = [&](const char* name, const std::string& value) {
    query += query.empty() ? "" : "&";
    query += name;
    query += '=';
    query += percent_encode(value);
  };
  if (!ask.device.empty()) add("device", ask.device);
  if (ask.width) add("width", std::to_string(*ask.width));
  if (ask.height) add("height", std::to_string(*ask.height));
  return query;
}

bool is_source_device(const std::string& device) {
  return !device.empty() && classify_device(device) != DeviceKind::Camera;
}

ApiResult<ApiClient::JsonReply> ApiClient::get_json(const std::string& target) const {
  return as_json(exchange(port_, "GET", target));
}

ApiResult<ApiClient::JsonReply> ApiClient::post_json(const std::string& path, const Json& body) const {
  return as_json(exchange(port_, "POST", path, body.dump()));
}

ApiResult<FrameReply> ApiClient::frame(const FrameAsk& ask) const {
  std::string query = frame_query(ask);
  return frame_reply(exchange(port_, "GET", "/api/frame.jpg" + (query.empty() ? "" : "?" + query)));
}

ApiResult<LookReply> ApiClient::look(const FrameAsk& ask, bool refocus) const {
  Json body = Json::object();
  if (!ask.device.empty()) body["device"] = ask.device;
  if (ask.width) body["width"] = *ask.width;
  if (ask.height) body["height"] = *ask.height;
  if (refocus) body["refocus"] = true;
  auto reply = exchange(port_, "POST", "/api/look", body.dump());
  LookReply looked;
  if (reply)
    for (const auto& [name, value] : reply->headers)
      if (ascii_iequals(name, LOOK_HEADER)) looked.focus = look_focus(value);
  auto frame = frame_reply(std::move(reply));
  if (!frame) return std::unexpected(frame.error());
  looked.frame = std::move(*frame);
  return looked;
}

Json look_focus(std::string_view header_value) {
  auto value = Json::parse(header_value, nullptr, false);
  return value.is_object() ? value : Json::object();
}

ApiResult<WatchReply> ApiClient::watch(const WatchAsk& ask) const {
  auto limit = std::chrono::seconds(static_cast<std::int64_t>(ask.timeout_s) + 60);
  auto reply = exchange(port_, "POST", "/api/watch", ask.body.dump(), limit);
  if (!reply) return std::unexpected(reply.error());
  WatchReply watched;
  watched.frame.jpeg = std::move(reply->body);
  for (const auto& [name, value] : reply->headers) {
    read_fact_header(watched.frame.facts, name, value);
    std::string key = ascii_lower(name);
    if (key == "x-glimmet-watch-difference") watched.difference = value;
    if (key == "x-glimmet-watch-waited-ms") watched.waited_ms = value;
    if (key == "x-glimmet-watch-frames") watched.frames = value;
  }
  return watched;
}

std::string text_member(const Json& value, const char* name) {
  return value.is_object() && value.contains(name) && value[name].is_string() ? value[name].get<std::string>() : "";
}

}  // namespace glimmet::client
