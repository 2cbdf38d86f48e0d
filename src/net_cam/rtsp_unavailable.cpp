// RTSP capture for a build that cannot start the GStreamer child yet: an
// rtsp:// camera gets a clear answer instead of a frame.
#include "net_cam/rtsp_snapshot.h"

namespace glimmet::net_cam {

boost::asio::awaitable<Result<std::string>> rtsp_snapshot(boost::asio::thread_pool&, std::string) {
  co_return fail("rtsp:// cameras are not available on Windows yet; use the camera's http:// snapshot or MJPEG URL");
}

}  // namespace glimmet::net_cam
