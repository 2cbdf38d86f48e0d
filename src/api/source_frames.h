#pragma once
// Device entries and frames of the sources that are not webcams: registered
// network cameras ("net:"), live phones ("live:") and the screen ("screen").
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/http.h"
#include "state/app.h"

namespace glimmet::api {

// One network entry per registered source (registration order), then one live
// entry per connected phone. The store and live locks are never held together.
std::vector<nlohmann::json> source_entries(App& app);

// A frame of a screen, live or network device, answered by the frame endpoint
// as image/jpeg; or the ApiError to answer instead.
boost::asio::awaitable<std::expected<Response, ApiError>> source_frame(AppHandle app, std::string device);

}  // namespace glimmet::api
