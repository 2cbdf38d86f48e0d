#pragma once
// Waiting for something to happen in front of a device: frames at the source's
// own pace, each compared on a grey thumbnail, until the picture changes or
// settles, or the time is up.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "api/operations.h"
#include "base/strict_json.h"

namespace glimmet::api {

struct WatchAsk {
  std::optional<std::string> device;                 // absent: the default device
  bool until_still = false;                          // false: until it changes
  std::chrono::milliseconds timeout{30'000};
  std::optional<std::array<std::uint32_t, 4>> region;  // x, y, w, h in the frame's pixels
  double threshold = 8;                              // mean absolute difference, 0..255
};

// The body of POST /api/watch: {"device", "until": "change"|"still",
// "timeout": seconds (0.1..600, default 30), "region": [x, y, w, h],
// "threshold": 0..255 (default 8)}.
Result<WatchAsk> watch_from_json(const json_read::Json& body);

// The frame that ended the wait, as the frame endpoint answers it, with
// X-Glimmet-Watch-Difference, -Waited-Ms and -Frames added; 504 when the time
// ran out first; a failing frame fails the wait with its own answer.
boost::asio::awaitable<Answer<Response>> watch(AppHandle app, WatchAsk ask);

}  // namespace glimmet::api
