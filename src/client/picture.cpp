#include "client/picture.h"

#include "client/focus_summary.h"
#include "client/jpeg_size.h"
#include "client/run_to_end.h"

#include <thread>

#include "base/runtime.h"

namespace glimmet::client {

namespace {

std::string text_member(const Json& value, const char* name) {
  return value.is_object() && value.contains(name) && value[name].is_string() ? value[name].get<std::string>() : "";
}

}  // namespace

boost::asio::awaitable<ApiResult<Picture>> take_picture(Backend& backend, FrameAsk ask, bool focus_first,
                                                        FocusListener listener) {
  Picture picture;
  if (focus_first) {
    if (is_source_device(ask.device)) {
      picture.focus_note = ask.device + " is not a webcam, so there is no lens to focus; photographed as it is";
    } else {
      // Named before it is awaited: g++ 12 destroys temporaries that live
      // across a co_await (the argument) twice.
      auto focusing = backend.focus(ask.device, std::move(listener));
      auto sweep = co_await std::move(focusing);
      if (sweep) {
        picture.focus_note = focus_line(*sweep);
        // The frame comes from the camera that was focused.
        if (ask.device.empty()) ask.device = text_member(*sweep, "device");
      } else if (sweep.error().status == 0 || sweep.error().status == 404) {
        // Not running, or no camera at all: there is nothing to photograph either.
        co_return std::unexpected(sweep.error());
      } else {
        // No software focus (or the sweep failed): photograph without it; a
        // camera that cannot work at all fails again at the frame, with its reason.
        picture.focus_note = "no focus: " + sweep.error().message;
      }
    }
  }
  if (ask.device.empty()) {
    auto chosen = co_await backend.default_device();
    if (!chosen) co_return std::unexpected(chosen.error());
    ask.device = *chosen;
  }
  auto fetching = backend.frame(ask);
  auto frame = co_await std::move(fetching);
  if (!frame) co_return std::unexpected(frame.error());
  picture.device = frame->facts.device.empty() ? ask.device : frame->facts.device;
  picture.jpeg = std::move(frame->jpeg);
  picture.facts = std::move(frame->facts);
  co_return picture;
}

boost::asio::awaitable<ApiResult<std::vector<Seen>>> look_all(Backend& backend) {
  auto listing = co_await backend.devices();
  if (!listing) co_return std::unexpected(listing.error());
  std::vector<Seen> seen;
  if (listing->contains("devices") && (*listing)["devices"].is_array())
    for (const Json& entry : (*listing)["devices"])
      seen.push_back(Seen{text_member(entry, "id"), text_member(entry, "kind"),
                          std::unexpected(ApiFailure{0, "not asked"})});
  // Each frame runs to its end on a thread of its own (a backend may block its
  // thread for a call); the wait for them all is the blocking pool's.
  auto job = [&backend, &seen] {
    auto take = [&backend](Seen& one) { one.frame = run_to_end(backend.frame(FrameAsk{one.device, {}, {}})); };
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      for (Seen& one : seen)
        if (one.kind == "camera") take(one);
    });
    for (Seen& one : seen)
      if (one.kind != "camera") threads.emplace_back([&take, &one] { take(one); });
    return true;  // the threads join here
  };
  auto done = co_await run_blocking(std::move(job));
  if (!done) co_return std::unexpected(ApiFailure{500, done.error()});
  co_return seen;
}

std::string pixel_size_text(const std::string& jpeg) {
  auto size = jpeg_size(jpeg);
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "unknown size";
}

}  // namespace glimmet::client
