#pragma once
// What one RTSP run needs of the system it runs on: where its directory goes
// and how it is made private, the launcher's command line and its time bound,
// how the run ends the child early and waits for its end. rtsp_snapshot.cpp
// holds the rest (the pipeline, the quoting, the frame, the messages) for
// every system; rtsp_child_posix.cpp and rtsp_child_windows.cpp hold this.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/spawn.h"

namespace glimmet::net_cam::rtsp_child {

// The system's temporary directory; it need not exist yet.
std::filesystem::path temp_base();

// This process's id, as the run directory's name holds it.
std::uint64_t process_id();

// Whether `dir`, a run directory named for process `pid`, was left by a
// process that has ended and is a real directory of this user (no link): only
// then may a later start remove it.
bool left_by_ended_process(const std::filesystem::path& dir, std::uint64_t pid);

// Creates the run's directory private to this user, missing parents as well.
// An existing one is taken only when it is a real directory of this user; it
// is then emptied, so nothing left in it becomes the frame. The failure is
// the whole "temp dir: {}" message.
Status make_run_dir(const std::filesystem::path& dir);

struct Launch {
  std::string program;
  std::vector<std::string> args;
  // When the child's job or group is killed if it is still running: the
  // system's time bound on Windows, a backstop behind `timeout` on Linux.
  std::chrono::seconds stop_after;
};

// The child that captures from `url` into files named by `file_pattern`.
Launch launch(std::string_view url, std::string_view file_pattern);

// Ends the capture once its frame has settled, before its time bound: true
// when that is a kill, which may cut the picture being written short.
bool end_capture(ChildId id);

// Waits, holding no thread, until the child may have ended (at most a short while).
boost::asio::awaitable<void> wait_for_exit(ChildId id);

// The whole file; the system's error text when it cannot be read.
Result<std::string> read_file(const std::filesystem::path& file);

}  // namespace glimmet::net_cam::rtsp_child
