#include "api/source_frames.h"

namespace glimmet::api {

// Network, live and screen sources join with the network-sources work.
std::vector<nlohmann::json> source_entries(App&) { return {}; }

boost::asio::awaitable<std::expected<Response, ApiError>> source_frame(AppHandle, std::string device) {
  co_return std::unexpected(ApiError{404, "no source '" + device + "' in this build yet"});
}

}  // namespace glimmet::api
