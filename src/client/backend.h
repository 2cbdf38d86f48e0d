#pragma once
// The control plane's operations as its clients use them: the command line and
// `glimmet mcp` reach them over HTTP (HttpBackend), the control plane's own
// /mcp route calls them in-process. Answers are the API's JSON answers; a
// failure carries the service's message and the HTTP status that came with it.
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "client/api_client.h"

namespace glimmet::client {

// How far a focus sweep got, as a backend can tell: `progress` grows with
// every report; `total`, when known, is where it ends.
struct FocusProgress {
  double progress = 0;
  std::optional<double> total;
  std::string message;
};
// May be called on any thread, never twice at once.
using FocusListener = std::function<void(const FocusProgress&)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // The answer of GET /api/devices: {"devices": [...], "best": ..., "note": ...}.
  virtual boost::asio::awaitable<ApiResult<Json>> devices() = 0;
  // One JPEG frame and the facts its answer gave (an empty device: the
  // service's default, named in the facts).
  virtual boost::asio::awaitable<ApiResult<FrameReply>> frame(FrameAsk ask) = 0;
  // The answer of POST /api/focus: {"device": ..., "sweep": {...}}. An empty
  // device is the default one. `listener`, when set, hears how far the sweep
  // got, as often as this backend can tell.
  virtual boost::asio::awaitable<ApiResult<Json>> focus(std::string device, FocusListener listener) = 0;
  // The answer of POST /api/look: a frame with the focus kept while it is
  // good, else swept first (always with `refocus`); `listener` as for focus.
  virtual boost::asio::awaitable<ApiResult<LookReply>> look(FrameAsk ask, bool refocus, FocusListener listener) = 0;
  // The answers of GET/POST /api/sources and POST /api/sources/remove.
  virtual boost::asio::awaitable<ApiResult<Json>> sources() = 0;
  virtual boost::asio::awaitable<ApiResult<Json>> add_source(std::string name, std::string url) = 0;
  virtual boost::asio::awaitable<ApiResult<Json>> remove_source(std::string name) = 0;
  // The answer of POST /api/discover: {"cameras": [...]}. Empty texts are left out.
  virtual boost::asio::awaitable<ApiResult<Json>> discover(std::string user, std::string password) = 0;
  // Waits as POST /api/watch does and answers its frame.
  virtual boost::asio::awaitable<ApiResult<WatchReply>> watch(WatchAsk ask) = 0;
  // The answer of GET /api/doctor: {"ok": ..., "checks": [...]}.
  virtual boost::asio::awaitable<ApiResult<Json>> doctor() = 0;

  // Runs `job`, CPU work on pictures (decoding, resizing, encoding), where
  // this backend keeps such work, and resumes the caller when it is done. By
  // default on the calling thread, for processes whose only work is these
  // calls; a backend inside a server runs it off the threads that serve
  // connections. Fails only when the job could not run or ended abnormally.
  virtual boost::asio::awaitable<Status> run_image_work(std::function<void()> job) {
    job();
    co_return Status{};
  }
};

// The operations over HTTP, through a blocking ApiClient: for processes whose
// only work is these calls (the command line, stdio MCP).
class HttpBackend final : public Backend {
 public:
  explicit HttpBackend(std::uint16_t port) : api_(port) {}

  boost::asio::awaitable<ApiResult<Json>> devices() override;
  boost::asio::awaitable<ApiResult<FrameReply>> frame(FrameAsk ask) override;
  // Over HTTP the sweep's steps are not seen: its start and its end are.
  boost::asio::awaitable<ApiResult<Json>> focus(std::string device, FocusListener listener) override;
  // Over HTTP a look's sweep is not seen: its start and its end are.
  boost::asio::awaitable<ApiResult<LookReply>> look(FrameAsk ask, bool refocus, FocusListener listener) override;
  boost::asio::awaitable<ApiResult<Json>> sources() override;
  boost::asio::awaitable<ApiResult<Json>> add_source(std::string name, std::string url) override;
  boost::asio::awaitable<ApiResult<Json>> remove_source(std::string name) override;
  boost::asio::awaitable<ApiResult<Json>> discover(std::string user, std::string password) override;
  boost::asio::awaitable<ApiResult<Json>> doctor() override;
  boost::asio::awaitable<ApiResult<WatchReply>> watch(WatchAsk ask) override;

 private:
  ApiClient api_;
};

}  // namespace glimmet::client
