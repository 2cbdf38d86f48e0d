#pragma once
// The real `glimmet` binary as a child process on a free port, with a
// temporary configuration directory; stderr is captured to a file.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace glimmet::test {

class GlimmetProcess {
 public:
  // Starts `glimmet` with `args` (for example "--headless", "--demo-camera").
  // GLIMMET_PORT is `port` (0: a free one); XDG_CONFIG_HOME a fresh directory;
  // `env` adds or overrides variables; `binary` is the program to run (the
  // build's by default, an installed copy for the package tests).
  explicit GlimmetProcess(std::vector<std::string> args = {"--headless"}, std::uint16_t port = 0,
                          std::vector<std::pair<std::string, std::string>> env = {},
                          std::filesystem::path binary = GLIMMET_BINARY);
  ~GlimmetProcess();

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::filesystem::path config_dir() const { return config_.path() / "glimmet"; }

  // Waits until /api/health answers (false after `seconds`).
  bool wait_ready(double seconds = 20);
  // Waits until stderr holds `text` (false after `seconds`).
  bool wait_stderr(const std::string& text, double seconds = 10);
  std::string stderr_text() const;
  bool running();
  // Sends `signal` and waits for the exit; the exit status, or -1.
  int stop(int signal, double seconds = 10);

 private:
  TempDir config_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::filesystem::path stderr_path_;
};

}  // namespace glimmet::test
