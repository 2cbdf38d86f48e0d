#pragma once
// `look` and `snap` as operations shared by the command line and the MCP
// server: optionally focus, then take one frame and say where it came from.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/backend.h"

namespace glimmet::client {

struct Picture {
  std::string device;            // the device id the frame came from
  std::string jpeg;              // the frame as the service sent it
  std::string focus_note;        // what the focus step did, or why there was none; empty for snap
};

// With `focus_first`, sweeps the lens first. A device without a lens to move
// (a network, phone or screen source, or a webcam without software focus) is
// not a failure: the note says so and the frame is taken anyway. A request
// without a device photographs the device the service chooses, and names it.
boost::asio::awaitable<ApiResult<Picture>> take_picture(Backend& backend, FrameAsk ask, bool focus_first);

// "1920x1080" from the JPEG's frame header, or "unknown size".
std::string pixel_size_text(const std::string& jpeg);

}  // namespace glimmet::client
