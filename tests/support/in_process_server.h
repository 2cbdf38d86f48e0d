#pragma once
// The real control plane, served in this process on a free loopback port, with
// its own App and a temporary configuration directory (XDG_CONFIG_HOME).
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "state/app.h"
#include "support/temp_dir.h"

namespace boost::asio {
class io_context;
}

namespace glimmet::api {
class ControlPlane;
}

namespace glimmet::test {

class InProcessServer {
 public:
  // Loads settings and store from the temporary directory, as start-up does;
  // `prepare` may write files there first.
  explicit InProcessServer(void (*prepare)(const std::filesystem::path& config_dir) = nullptr);
  ~InProcessServer();

  std::uint16_t port() const { return port_; }
  App& app() { return *app_; }
  AppHandle handle() { return app_; }
  // Connections the control plane has accepted so far.
  std::uint64_t connections_accepted() const;
  // The glimmet directory inside the temporary configuration base.
  std::filesystem::path config_dir() const { return config_.path() / "glimmet"; }

 private:
  TempDir config_;
  std::unique_ptr<ScopedEnv> xdg_;
  std::unique_ptr<ScopedEnv> port_env_;
  AppHandle app_;
  std::shared_ptr<api::ControlPlane> plane_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

}  // namespace glimmet::test
