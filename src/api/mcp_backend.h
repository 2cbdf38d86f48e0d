#pragma once
// The control plane's operations for the MCP tools of its own /mcp route:
// the same operations the endpoints answer, called in-process (no loopback
// connection, no pool of its own; picture work goes to the runtime's CPU pool).
#include "client/backend.h"
#include "state/app.h"

namespace glimmet::api {

class InProcessBackend final : public client::Backend {
 public:
  explicit InProcessBackend(AppHandle app) : app_(std::move(app)) {}

  boost::asio::awaitable<client::ApiResult<client::Json>> devices() override;
  boost::asio::awaitable<client::ApiResult<client::FrameReply>> frame(client::FrameAsk ask) override;
  boost::asio::awaitable<client::ApiResult<client::Json>> focus(std::string device,
                                                                   client::FocusListener listener) override;
  boost::asio::awaitable<client::ApiResult<client::LookReply>> look(client::FrameAsk ask, bool refocus,
                                                                     client::FocusListener listener) override;
  boost::asio::awaitable<client::ApiResult<client::Json>> sources() override;
  boost::asio::awaitable<client::ApiResult<client::Json>> add_source(std::string name, std::string url) override;
  boost::asio::awaitable<client::ApiResult<client::Json>> remove_source(std::string name) override;
  boost::asio::awaitable<client::ApiResult<client::Json>> discover(std::string user, std::string password) override;
  boost::asio::awaitable<client::ApiResult<client::Json>> doctor() override;
  boost::asio::awaitable<client::ApiResult<client::WatchReply>> watch(client::WatchAsk ask) override;
  // On the runtime's CPU pool, never on the connection thread the tool call came on.
  boost::asio::awaitable<Status> run_image_work(std::function<void()> job) override;

 private:
  AppHandle app_;
};

}  // namespace glimmet::api
