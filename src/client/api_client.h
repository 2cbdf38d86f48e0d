#pragma once
// The control-plane API as the command-line client and the MCP server see it:
// JSON in, JSON or JPEG out, and every failure as the service's own message.
#include <cstdint>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "client/frame_facts.h"

namespace glimmet::client {

using Json = nlohmann::json;

// The frame request record: device id (empty: the default device) and an
// optional capture size for webcams.
struct FrameAsk {
  std::string device;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// A failed call: the HTTP status (0 when no answer came at all) and the
// message to show, which is the service's `error` text when it gave one.
struct ApiFailure {
  unsigned status = 0;
  std::string message;
};

template <class T>
using ApiResult = std::expected<T, ApiFailure>;

// A string member of an answer's object; empty when it is missing or no string.
std::string text_member(const Json& value, const char* name);

// A watch request: the body of POST /api/watch, and how long it may take.
struct WatchAsk {
  Json body;               // {"device", "until", "timeout", "region", "threshold"}
  double timeout_s = 30;   // the "timeout" member's value
};

// The frame a watch ended on, its facts, and how the watch ended.
struct WatchReply {
  FrameReply frame;
  std::string difference;  // mean absolute difference that ended it
  std::string waited_ms;
  std::string frames;
};

// A look's answer: the frame, and what the look did about the focus (the
// JSON object of its X-Glimmet-Look header; empty when it had none).
struct LookReply {
  FrameReply frame;
  Json focus = Json::object();
};

// The object a LOOK_HEADER value holds, or an empty object.
Json look_focus(std::string_view header_value);

class ApiClient {
 public:
  explicit ApiClient(std::uint16_t port) : port_(port) {}
  std::uint16_t port() const { return port_; }

  // The answer's body as JSON (the raw text is kept for `--json`).
  struct JsonReply {
    Json value;
    std::string text;
  };
  ApiResult<JsonReply> get_json(const std::string& target) const;
  ApiResult<JsonReply> post_json(const std::string& path, const Json& body) const;

  // One JPEG frame; a body that is not a JPEG is a failure.
  ApiResult<FrameReply> frame(const FrameAsk& ask) const;

  // POST /api/look: a frame with the focus kept while it is good, else swept
  // first (always with `refocus`).
  ApiResult<LookReply> look(const FrameAsk& ask, bool refocus) const;

  // POST /api/watch: waits up to the watch's own timeout and a margin.
  ApiResult<WatchReply> watch(const WatchAsk& ask) const;

 private:
  std::uint16_t port_;
};

// "device=net%3Aphone&width=640" style query for a frame request.
std::string frame_query(const FrameAsk& ask);

// True for device ids of the kinds that have no lens to focus ("net:", "live:",
// "screen"); everything else names a webcam.
bool is_source_device(const std::string& device);

}  // namespace glimmet::client
