#include "client/backend.h"

namespace glimmet::client {
namespace {

ApiResult<Json> value_of(ApiResult<ApiClient::JsonReply> reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->value);
}

}  // namespace

// Each call blocks its thread for the exchange: these processes do nothing else.
boost::asio::awaitable<ApiResult<Json>> HttpBackend::devices() { co_return value_of(api_.get_json("/api/devices")); }


boost::asio::awaitable<ApiResult<FrameReply>> HttpBackend::frame(FrameAsk ask) { co_return api_.frame(ask); }

boost::asio::awaitable<ApiResult<Json>> HttpBackend::focus(std::string device, FocusListener listener) {
  Json body = Json::object();
  if (!device.empty()) body["device"] = device;
  std::string which = device.empty() ? "the default camera" : "camera " + device;
  if (listener) listener(FocusProgress{0, 1, "sweeping the focus of " + which});
  auto answer = value_of(api_.post_json("/api/focus", body));
  if (listener && answer) listener(FocusProgress{1, 1, "focus sweep of " + which + " done"});
  co_return answer;
}

boost::asio::awaitable<ApiResult<LookReply>> HttpBackend::look(FrameAsk ask, bool refocus, FocusListener listener) {
  std::string which = ask.device.empty() ? "the default device" : ask.device;
  if (listener)
    listener(FocusProgress{0, 1, "looking through " + which + (refocus ? ", sweeping the focus" : ", keeping a good focus")});
  auto answer = api_.look(ask, refocus);
  if (listener && answer) listener(FocusProgress{1, 1, "look through " + which + " done"});
  co_return answer;
}

boost::asio::awaitable<ApiResult<Json>> HttpBackend::sources() { co_return value_of(api_.get_json("/api/sources")); }

boost::asio::awaitable<ApiResult<Json>> HttpBackend::add_source(std::string name, std::string url) {
  co_return value_of(api_.post_json("/api/sources", Json{{"name", name}, {"url", url}}));
}

boost::asio::awaitable<ApiResult<Json>> HttpBackend::remove_source(std::string name) {
  co_return value_of(api_.post_json("/api/sources/remove", Json{{"name", name}}));
}

boost::asio::awaitable<ApiResult<Json>> HttpBackend::discover(std::string user, std::string password) {
  Json body = Json::object();
  if (!user.empty()) body["user"] = user;
  if (!password.empty()) body["password"] = password;
  co_return value_of(api_.post_json("/api/discover", body));
}

boost::asio::awaitable<ApiResult<Json>> HttpBackend::doctor() { co_return value_of(api_.get_json("/api/doctor")); }

boost::asio::awaitable<ApiResult<WatchReply>> HttpBackend::watch(WatchAsk ask) { co_return api_.watch(ask); }

}  // namespace glimmet::client
