#include "api/source_frames.h"

#include <cstdio>

#include "base/device_id.h"
#include "base/redact.h"
#include "client/frame_facts.h"
#include "base/runtime.h"
#include "image/encode.h"
#include "state/registry.h"
#include "net_cam/fetch_network_frame.h"
#include "screen/screen.h"

namespace glimmet::api {

std::vector<nlohmann::json> source_entries(App& app) {
  std::vector<nlohmann::json> entries;
  for (const Source& source : list_sources(app))  // the store lock, released on return
    entries.push_back({{"id", "net:" + source.name},
                       {"name", source.name + " (phone / IP camera)"},
                       {"url", redact_password(source.url)},
                       {"focusable", false},
                       {"kind", "network"}});
  for (const std::string& name : app.live.connected_names())  // then the live table lock alone
    entries.push_back({{"id", "live:" + name},
                       {"name", name + " (phone camera, live)"},
                       {"focusable", false},
                       {"kind", "live"}});
  return entries;
}

asio::awaitable<std::optional<nlohmann::json>> screen_entry(asio::thread_pool& pool) {
  // Finding the portal is a bus round trip: not on the runtime's threads.
  auto path = co_await run_blocking(pool, [] { return screen::screen_path(); });
  if (!path || !*path) co_return std::nullopt;
  co_return nlohmann::json{{"id", "screen"},
                           {"name", "this desktop's screen"},
                           {"focusable", false},
                           {"kind", "screen"},
                           {"note", std::string(screen::path_note(**path))}};
}

// Keeps a restore token the portal handed back, so that the next session
// needs no new permission step.
void remember_restore_token(App& app, const std::string& token) {
  bool changed = app.store.with([&](Store& store) {
    if (store.screenRestoreToken == token) return false;
    store.screenRestoreToken = token;
    return true;
  });
  if (!changed) return;
  if (auto saved = save_store(app); !saved)
    std::fprintf(stderr, "glimmet: could not save the screen restore token: %s\n", saved.error().c_str());
}

namespace {

// The moment a frame was taken (fetched, grabbed), said on its answer.
Response stamped(Response response, std::chrono::system_clock::time_point when) {
  response.set_header(client::CAPTURED_AT_HEADER, client::rfc3339_ms(when));
  return response;
}

std::optional<std::string> network_url(App& app, const std::string& name) {
  return app.store.with([&](const Store& store) -> std::optional<std::string> {
    for (const Source& source : store.sources)
      if (source.name == name) return source.url;
    return std::nullopt;
  });
}

}  // namespace

boost::asio::awaitable<std::expected<Response, ApiError>> source_frame(AppHandle app, std::string device) {
  switch (classify_device(device)) {
    case DeviceKind::Screen: {
      auto token = app->store.with([](const Store& store) { return store.screenRestoreToken; });
      auto grab = [app, token] {
        auto frame = screen::screen_grab(token);
        if (frame && frame->restore_token) remember_restore_token(*app, *frame->restore_token);
        return frame;
      };
      auto frame = co_await run_blocking(app->runtime->network(), std::move(grab));
      if (!frame) co_return std::unexpected(ApiError{500, frame.error()});
      if (!*frame) co_return std::unexpected(ApiError{400, frame->error()});
      auto taken = std::chrono::system_clock::now();
      // Waiting on the desktop is blocking work; encoding the still is CPU work.
      auto encode = [still = std::move((*frame)->image)] {
        return image::encode_jpeg(still.rgb, still.width, still.height);
      };
      auto jpeg = co_await run_blocking(app->runtime->cpu(), std::move(encode));
      if (!jpeg) co_return std::unexpected(ApiError{500, jpeg.error()});
      if (!*jpeg) co_return std::unexpected(ApiError{400, jpeg->error()});
      co_return stamped(Response::jpeg(std::move(**jpeg)), taken);
    }
    case DeviceKind::Live: {
      // The shared frame is answered as is: no copy of its bytes, no lock held.
      auto frame = app->live.latest_received_of(source_name_of(device));
      if (!frame) co_return std::unexpected(ApiError{503, "the phone camera is connected but has not sent a frame yet"});
      auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       frame->received_steady);
      Response response = stamped(Response::jpeg(std::move(frame->frame)), frame->received_at);
      response.set_header(client::AGE_HEADER, std::to_string(std::max<std::int64_t>(0, age.count())));
      co_return response;
    }
    case DeviceKind::Network: {
      std::string name = source_name_of(device);
      auto url = network_url(*app, name);
      if (!url)
        co_return std::unexpected(ApiError{404, "no camera source named '" + name + "'. Register it first, e.g. glimmet add-source " +
                                                    name + " http://192.168.1.50:8080/shot.jpg"});
      // The task is named before it is awaited: g++ 12 mishandles temporaries
      // (here the URL argument) that live across a co_await.
      auto fetch = net_cam::fetch_network_frame(app->runtime->network(), std::move(*url));
      auto frame = co_await std::move(fetch);
      if (!frame) co_return std::unexpected(ApiError{400, frame.error()});
      co_return stamped(Response::jpeg(std::move(*frame)), std::chrono::system_clock::now());
    }
    case DeviceKind::Camera:
      break;
  }
  // Webcams are the camera service's; the frame endpoint never sends them here.
  co_return std::unexpected(ApiError{500, "'" + device + "' is a webcam id, not a screen, live or network device"});
}

}  // namespace glimmet::api
