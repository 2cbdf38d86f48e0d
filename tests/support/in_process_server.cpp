#include "support/in_process_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "api/server.h"

namespace glimmet::test {

InProcessServer::InProcessServer(void (*prepare)(const std::filesystem::path&)) {
  xdg_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config_.path().c_str());
  if (prepare) {
    std::filesystem::create_directories(config_dir());
    prepare(config_dir());
  }
  app_ = std::make_shared<App>(std::make_shared<Runtime>());
  app_->settings.replace(load_settings());
  app_->store.replace(load_store());
  io_ = std::make_unique<boost::asio::io_context>();
  auto acceptor = api::bind_control_plane(io_->get_executor(), 0);
  if (!acceptor) throw std::runtime_error(acceptor.error());
  port_ = acceptor->local_endpoint().port();
  port_env_ = std::make_unique<ScopedEnv>("GLIMMET_PORT", std::to_string(port_).c_str());
  plane_ = std::make_shared<api::ControlPlane>(app_);
  boost::asio::co_spawn(*io_, api::serve_on(std::move(*acceptor), plane_), boost::asio::detached);
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_->run(); });
}

std::uint64_t InProcessServer::connections_accepted() const { return plane_->connections_accepted(); }

InProcessServer::~InProcessServer() {
  io_->stop();
  for (auto& t : threads_) t.join();
  // A blocking job that has just answered still holds the session's executor
  // for a moment on its pool thread, and releasing it touches the io_context.
  // The process-wide pool outlives this server, so the io_context stays
  // allocated (stopped) until the test process ends.
  (void)io_.release();
}

}  // namespace glimmet::test
