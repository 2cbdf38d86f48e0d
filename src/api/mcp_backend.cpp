#include "api/mcp_backend.h"

#include <cstdio>

#include "api/doctor.h"
#include "api/operations.h"
#include "api/watch.h"
#include "base/text.h"

namespace glimmet::api {
namespace {

using client::ApiFailure;
using client::ApiResult;
using client::Json;

template <class T>
ApiResult<T> as_client(Answer<T> answer) {
  if (!answer) return std::unexpected(ApiFailure{answer.error().status, std::move(answer.error().message)});
  return std::move(*answer);
}

// A sweep's steps as progress: done out of the total, and a line for each.
camera::SweepListener sweep_steps(client::FocusListener listener) {
  if (!listener) return {};
  return [listener = std::move(listener)](const camera::SweepStep& step) {
    bool coarse = step.stage == camera::SweepStep::Stage::Coarse;
    char sharpness[32];
    std::snprintf(sharpness, sizeof sharpness, "%.1f", step.sharpness);
    listener(client::FocusProgress{double(step.done), double(step.total),
                                   std::string(coarse ? "coarse pass" : "fine pass") + ": step " +
                                       std::to_string(step.step) + " of " + std::to_string(step.stage_steps) +
                                       ", focus " + std::to_string(step.position) + ", sharpness " + sharpness});
  };
}

Ask ask_for(std::string device) {
  Ask ask;
  if (!device.empty()) ask.device = std::move(device);
  return ask;
}

}  // namespace

// Tasks are named before they are awaited: g++ 12 destroys temporaries that
// live across a co_await (the arguments here) twice.
boost::asio::awaitable<ApiResult<Json>> InProcessBackend::devices() {
  auto task = device_list(app_);
  auto answer = co_await std::move(task);
  co_return as_client(std::move(answer));
}

boost::asio::awaitable<ApiResult<client::FrameReply>> InProcessBackend::frame(client::FrameAsk ask) {
  Ask wanted = ask_for(std::move(ask.device));
  wanted.width = ask.width;
  wanted.height = ask.height;
  auto task = api::frame(app_, std::move(wanted));
  auto answer = co_await std::move(task);
  if (!answer) co_return std::unexpected(ApiFailure{answer.error().status, std::move(answer.error().message)});
  client::FrameReply frame{std::string(answer->payload()), {}};
  for (const auto& [name, value] : answer->headers) client::read_fact_header(frame.facts, name, value);
  co_return frame;
}

boost::asio::awaitable<ApiResult<Json>> InProcessBackend::focus(std::string device, client::FocusListener listener) {
  auto task = api::focus(app_, ask_for(std::move(device)), sweep_steps(std::move(listener)));
  auto answer = co_await std::move(task);
  co_return as_client(std::move(answer));
}

boost::asio::awaitable<ApiResult<client::LookReply>> InProcessBackend::look(client::FrameAsk ask, bool refocus,
                                                                            client::FocusListener listener) {
  Ask wanted = ask_for(std::move(ask.device));
  wanted.width = ask.width;
  wanted.height = ask.height;
  auto task = api::look(app_, std::move(wanted), refocus, sweep_steps(std::move(listener)));
  auto answer = co_await std::move(task);
  if (!answer) co_return std::unexpected(ApiFailure{answer.error().status, std::move(answer.error().message)});
  client::LookReply looked{client::FrameReply{std::string(answer->payload()), {}}};
  for (const auto& [name, value] : answer->headers) {
    client::read_fact_header(looked.frame.facts, name, value);
    if (ascii_iequals(name, client::LOOK_HEADER)) looked.focus = client::look_focus(value);
  }
  co_return looked;
}

boost::asio::awaitable<ApiResult<Json>> InProcessBackend::sources() { co_return source_list(*app_); }

boost::asio::awaitable<ApiResult<Json>> InProcessBackend::add_source(std::string name, std::string url) {
  co_return as_client(register_source(*app_, name, url));
}

boost::asio::awaitable<ApiResult<Json>> InProcessBackend::remove_source(std::string name) {
  co_return as_client(forget_source(*app_, name));
}

boost::asio::awaitable<ApiResult<Json>> InProcessBackend::discover(std::string user, std::string password) {
  std::optional<net_cam::Credentials> credentials;
  if (!user.empty() || !password.empty()) credentials = net_cam::Credentials{std::move(user), std::move(password)};
  auto task = discover_cameras(app_, std::move(credentials));
  auto answer = co_await std::move(task);
  co_return as_client(std::move(answer));
}

boost::asio::awaitable<ApiResult<Json>> InProcessBackend::doctor() {
  auto task = api::doctor(app_);
  co_return co_await std::move(task);
}

boost::asio::awaitable<ApiResult<client::WatchReply>> InProcessBackend::watch(client::WatchAsk ask) {
  auto read = watch_from_json(ask.body);
  if (!read) co_return std::unexpected(ApiFailure{400, read.error()});
  auto task = api::watch(app_, std::move(*read));
  auto answer = co_await std::move(task);
  if (!answer) co_return std::unexpected(ApiFailure{answer.error().status, std::move(answer.error().message)});
  client::WatchReply watched;
  watched.frame.jpeg = std::string(answer->payload());
  for (const auto& [name, value] : answer->headers) {
    client::read_fact_header(watched.frame.facts, name, value);
    if (name == "X-Glimmet-Watch-Difference") watched.difference = value;
    if (name == "X-Glimmet-Watch-Waited-Ms") watched.waited_ms = value;
    if (name == "X-Glimmet-Watch-Frames") watched.frames = value;
  }
  co_return watched;
}

boost::asio::awaitable<Status> InProcessBackend::run_image_work(std::function<void()> job) {
  auto work = [job = std::move(job)] {
    job();
    return true;
  };
  auto running = run_blocking(app_->runtime->cpu(), std::move(work));
  auto ran = co_await std::move(running);
  if (!ran) co_return fail(ran.error());
  co_return Status{};
}

}  // namespace glimmet::api
