#include "net_cam/fetch_network_frame.h"

#include "base/camera_url.h"
#include "base/redact.h"
#include "base/runtime.h"
#include "net_cam/http_snapshot.h"
#include "net_cam/rtsp_snapshot.h"

namespace glimmet::net_cam {

asio::awaitable<Result<std::string>> fetch_network_frame(asio::thread_pool& pool, std::string url) {
  // A control character would reach the camera's request or the capture's
  // command line (a state.json written before the registry refused them).
  if (auto refusal = url_control_refusal(url)) co_return fail(*refusal);
  if (url.size() >= 7 && url.starts_with("http://")) {
    // Tasks are named before they are awaited: g++ 12 destroys temporaries
    // that live across a co_await (here the job and the URL) twice.
    auto fetch = run_blocking(pool, [url] { return http_snapshot(url); });
    auto fetched = co_await std::move(fetch);
    if (!fetched) co_return fail(fetched.error());  // the job itself ended abnormally
    co_return std::move(*fetched);
  }
  if (url.starts_with("rtsp://")) {
    auto capture = rtsp_snapshot(pool, encode_spaces(url));
    auto frame = co_await std::move(capture);
    co_return frame;
  }
  if (url.size() >= 8 && url.starts_with("https://"))
    co_return fail(
        "https camera URLs are not supported yet — a phone on your own network serves plain http (e.g. "
        "http://192.168.x.x:8080/shot.jpg). Use that, or an rtsp:// URL.");
  co_return fail("'" + redact_password(url) + "' is not a camera URL. Expected http://…/shot.jpg (a phone IP-webcam app) or rtsp://…");
}

}  // namespace glimmet::net_cam
