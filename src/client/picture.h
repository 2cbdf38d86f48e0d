#pragma once
// `look` and `snap` as operations shared by the command line and the MCP
// server: optionally focus, then take one frame and say where it came from.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/backend.h"
#include "image/jpeg_fit.h"

namespace glimmet::client {

struct Picture {
  std::string device;            // the device id the frame came from
  std::string jpeg;              // the frame as the service sent it
  std::string focus_note;        // what the focus step did, or why there was none; empty for snap
  FrameFacts facts;              // what the frame answer said about it
  Json focus = Json::object();   // what the look answer said about the focus (look_line); empty for snap
};

// With `focus_first`, a look: the service keeps the focus while it is still
// good and sweeps the lens first otherwise, or always with `refocus`. A
// device without a lens to move (a network, phone or screen source, or a
// webcam without software focus) is not a failure: the note says so and the
// frame is taken anyway. A request without a device photographs the device
// the service chooses, and names it. `listener` hears how far a sweep got.
boost::asio::awaitable<ApiResult<Picture>> take_picture(Backend& backend, FrameAsk ask, bool focus_first,
                                                        FocusListener listener = {}, bool refocus = false);

// One frame of each device the service lists: webcams one after another (they
// share the camera lock anyway), every other source at the same time. A device
// that fails has its message in `failure`; only a failed device list fails the
// whole. In the device list's order.
struct Seen {
  std::string device;
  std::string kind;
  ApiResult<FrameReply> frame;
};
boost::asio::awaitable<ApiResult<std::vector<Seen>>> look_all(Backend& backend);

// fit_jpeg run where `backend` keeps picture work (see Backend::run_image_work).
boost::asio::awaitable<image::FitResult> fit_picture(Backend& backend, std::string jpeg, image::FitLimits limits);

}  // namespace glimmet::client
