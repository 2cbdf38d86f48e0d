// RTSP capture for a build that cannot start the GStreamer child yet: an
// rtsp:// camera gets a clear answer instead of a frame.
#include "net_cam/rtsp_snapshot.h"

namespace glimmet::net_cam {

boost::asio::awaitable<Result<std::string>> rtsp_snapshot(std::string) {
  co_return fail("rtsp:// cameras are not available on Windows yet; use the camera's http:// snapshot or MJPEG URL");
}

}  // namespace glimmet::net_cam

namespace glimmet::net_cam {

// No run ever starts here, so none is left for the exit path to remove.
void remove_unfinished_rtsp_runs() {}

}  // namespace glimmet::net_cam
