#pragma once
// Device entries and frames of the sources that are not webcams: registered
// network cameras ("net:"), live phones ("live:") and the screen ("screen").
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "state/app.h"

namespace glimmet::api {

// One network entry per registered source (registration order), then one live
// entry per connected phone. The store and live locks are never held together.
std::vector<nlohmann::json> source_entries(App& app);

// The screen's device entry, with a note of the path that serves it; nothing
// when no capture path exists here.
boost::asio::awaitable<std::optional<nlohmann::json>> screen_entry(boost::asio::thread_pool& pool);

// Stores a restore token the portal handed back (and saves the store) when it
// differs from the stored one. A failed save keeps it in memory and is logged.
void remember_restore_token(App& app, const std::string& token);

// A frame of a screen, live or network device, answered by the frame endpoint
// as image/jpeg; or the ApiError to answer instead.
boost::asio::awaitable<std::expected<Response, ApiError>> source_frame(AppHandle app, std::string device);

}  // namespace glimmet::api
