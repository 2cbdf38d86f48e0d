#include "client/picture.h"

#include "client/focus_summary.h"
#include "client/run_to_end.h"

#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <system_error>

namespace glimmet::client {

namespace {

// Runs `job` on a thread of its own and resumes the caller on its executor
// when it is done; fails only when no thread can be started.
template <class F>
boost::asio::awaitable<Status> on_own_thread(F job) {
  std::optional<std::string> refused;
  auto initiate = [&refused, job = std::move(job)](auto handler) mutable {
    // The handler stays reachable here too: a thread that cannot start must
    // still resume the caller.
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    auto finish = [resume] {
      auto executor = boost::asio::get_associated_executor(*resume);
      boost::asio::post(executor, std::move(*resume));
    };
    try {
      std::thread([job = std::move(job), finish]() mutable {
        job();
        finish();
      }).detach();
    } catch (const std::system_error& e) {
      refused = std::string("could not start a thread: ") + e.what();
      finish();
    }
  };
  // Named before it is awaited: g++ 12 destroys temporaries that live across
  // a co_await twice.
  auto done = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(std::move(initiate),
                                                                                      boost::asio::use_awaitable);
  co_await std::move(done);
  if (refused) co_return fail(*refused);
  co_return Status{};
}

}  // namespace

boost::asio::awaitable<ApiResult<Picture>> take_picture(Backend& backend, FrameAsk ask, bool focus_first,
                                                        FocusListener listener, bool refocus) {
  Picture picture;
  FrameReply frame;
  if (focus_first) {
    // Named before it is awaited: g++ 12 destroys temporaries that live
    // across a co_await (the argument) twice.
    auto looking = backend.look(ask, refocus, std::move(listener));
    auto looked = co_await std::move(looking);
    if (!looked) co_return std::unexpected(looked.error());
    frame = std::move(looked->frame);
    picture.focus = std::move(looked->focus);
  } else {
    // No device named: the service's own default answers, and says which it was.
    auto fetching = backend.frame(ask);
    auto taken = co_await std::move(fetching);
    if (!taken) co_return std::unexpected(taken.error());
    frame = std::move(*taken);
  }
  picture.device = frame.facts.device.empty() ? ask.device : frame.facts.device;
  picture.jpeg = std::move(frame.jpeg);
  picture.facts = std::move(frame.facts);
  picture.focus_note = look_line(picture.device, picture.focus);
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
  // thread for a call), and the wait for them all on one more.
  auto job = [&backend, &seen] {
    auto take = [&backend](Seen& one) { one.frame = run_to_end(backend.frame(FrameAsk{one.device, {}, {}})); };
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      for (Seen& one : seen)
        if (one.kind == "camera") take(one);
    });
    for (Seen& one : seen)
      if (one.kind != "camera") threads.emplace_back([&take, &one] { take(one); });
  };  // the threads join here
  auto waiting = on_own_thread(std::move(job));
  if (auto started = co_await std::move(waiting); !started) co_return std::unexpected(ApiFailure{500, started.error()});
  co_return seen;
}

boost::asio::awaitable<image::FitResult> fit_picture(Backend& backend, std::string jpeg, image::FitLimits limits) {
  // Shared with the job, which may outlive this frame if the caller is torn down.
  auto fitted = std::make_shared<image::FitResult>(std::unexpected(image::FitRefusal{image::FitRefusal::Failed, "the picture was not sized"}));
  auto job = [fitted, jpeg = std::move(jpeg), limits] { *fitted = image::fit_jpeg(jpeg, limits); };
  auto running = backend.run_image_work(std::move(job));
  if (auto ran = co_await std::move(running); !ran)
    co_return std::unexpected(image::FitRefusal{image::FitRefusal::Failed, "the picture could not be sized: " + ran.error()});
  co_return std::move(*fitted);
}

}  // namespace glimmet::client
