#pragma once
// One frame from a registered network camera, chosen by the URL's scheme:
// plain HTTP through http_snapshot on the blocking pool, RTSP through a
// GStreamer run. Nothing is kept between calls; any number may run at once.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <string>

#include "base/result.h"

namespace glimmet::net_cam {

boost::asio::awaitable<Result<std::string>> fetch_network_frame(boost::asio::thread_pool& pool, std::string url);

}  // namespace glimmet::net_cam
