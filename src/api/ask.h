#pragma once
// The request record of the frame, controls and focus endpoints, and the rule
// that turns "no device named" into a concrete device id.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "api/http.h"
#include "state/app.h"
#include "base/runtime.h"
#include "base/strict_json.h"
#include "base/urlencoded.h"

namespace glimmet::api {

struct Ask {
  std::optional<std::string> device;  // absent or empty: the default device
  std::optional<std::uint32_t> width;  // absent: the saved setting
  std::optional<std::uint32_t> height;
  // Query only: seconds (0..600) the webcam keeps streaming after this frame,
  // whatever the setting says (the window's preview, an agent polling).
  std::optional<std::uint32_t> keep_warm;
  // Not from the query or body: how the request came.
  bool from_glimmet = false;  // made by a Glimmet (its User-Agent), this one or another
  // Starts watching the client's connection (once) and gives the flag that is
  // set when it closes; empty when the connection cannot be watched. Only
  // camera work, which may wait its turn, asks.
  std::function<ClientGone()> watch_client;

  ClientGone client_gone() const { return watch_client ? watch_client() : nullptr; }
};

// Ask's fields that come from the request itself rather than its parameters.
void note_requester(Ask& ask, const Request& request);

// A camera job's refusal as the API answers it: 503 when the camera queue is
// full (or the client left), 500 when the job itself failed.
ApiError camera_refusal(const CameraRefusal& refusal);

// The body of POST /api/controls.
struct SetBody {
  std::optional<std::string> device;
  std::string name;
  std::int64_t value;
};

// The body of POST /api/look: Ask's members, and `refocus` (a boolean; absent
// or null: false) to sweep whatever the last sweep left.
struct LookBody {
  Ask ask;
  bool refocus = false;
};

Result<Ask> ask_from_query(const FormPairs& pairs);
Result<Ask> ask_from_json(const json_read::Json& body);
Result<SetBody> set_body_from_json(const json_read::Json& body);
Result<LookBody> look_body_from_json(const json_read::Json& body);

// The given device id unchanged when there is one; else the saved device; else
// the first listed camera; else 404. Listing cameras blocks, so it runs on the
// camera worker (a failed job is a 500), watched by `watch_client`.
boost::asio::awaitable<std::expected<std::string, ApiError>> resolve_device(AppHandle app,
                                                                            std::optional<std::string> device,
                                                                            std::function<ClientGone()> watch_client = {});

}  // namespace glimmet::api
