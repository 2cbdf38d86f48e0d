#pragma once
// What the control plane does, as values: the endpoints answer these over
// HTTP and the in-process MCP backend hands them to the MCP tools, so each rule
// lives here once. Failures are ApiErrors; the status is chosen here.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "api/ask.h"
#include "api/http.h"
#include "camera/camera_service.h"
#include "net_cam/onvif_discovery.h"
#include "state/app.h"

namespace glimmet::api {

template <class T>
using Answer = std::expected<T, ApiError>;

// {"devices": [...], "best": ..., "note": ...}
boost::asio::awaitable<Answer<nlohmann::json>> device_list(AppHandle app, ClientGone gone = {});

// One frame of the asked device as an image/jpeg answer (a live frame shares
// its bytes with the live store).
boost::asio::awaitable<Answer<Response>> frame(AppHandle app, Ask ask);

// One frame of the asked device with a good focus (camera/look.h): a webcam's
// focus is kept while it is still good and swept first otherwise, or always
// with `refocus`. The image/jpeg answer has the frame's facts and
// client::LOOK_HEADER (camera::to_json of LookFocus); a device that is not a
// webcam answers its frame with the focus "none". `listener` hears a sweep's
// steps on the camera worker's thread.
boost::asio::awaitable<Answer<Response>> look(AppHandle app, Ask ask, bool refocus,
                                              camera::SweepListener listener = {});

// {"device": ..., "sweep": {...}}. `listener` hears of each step on the
// camera worker's thread.
boost::asio::awaitable<Answer<nlohmann::json>> focus(AppHandle app, Ask ask, camera::SweepListener listener = {});

// {"sources": [...]}, {"added": name, "sources": [...]}, {"removed": name, "sources": [...]}
nlohmann::json source_list(App& app);
Answer<nlohmann::json> register_source(App& app, const std::string& name, const std::string& url);
Answer<nlohmann::json> forget_source(App& app, const std::string& name);

// {"cameras": [...]}: ONVIF cameras on the local network segment, asked for
// their URLs with `credentials` when given.
boost::asio::awaitable<Answer<nlohmann::json>> discover_cameras(AppHandle app,
                                                                 std::optional<net_cam::Credentials> credentials);

}  // namespace glimmet::api
