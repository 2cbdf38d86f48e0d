// The RTSP run on Linux: `timeout` runs the launcher and interrupts it after
// six seconds, killing it KILL_AFTER later if it is still there (rtspsrc can
// sit in a TCP timeout for ~20 s). That bound holds even when Glimmet itself
// is gone; Glimmet's own stop after STOP_AFTER is the backstop for a `timeout`
// that does not end. A run whose frame has settled interrupts `timeout` early,
// which takes the path of its time bound: the launcher ends its pipeline as it
// does there (every picture written whole), and is killed KILL_AFTER later if
// it does not.
#include "net_cam/rtsp_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/child_pipe.h"
#include "net_cam/rtsp_snapshot.h"

namespace glimmet::net_cam {
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace {

constexpr const char* KILL_AFTER = "4";
constexpr std::chrono::seconds STOP_AFTER{12};

}  // namespace

std::vector<std::string> rtsp_command_args(std::string_view url, std::string_view file_pattern) {
  std::vector<std::string> args = {"-k", KILL_AFTER, "-s", "INT", "6", "gst-launch-1.0"};
  auto capture = rtsp_launcher_args(url, file_pattern);
  args.insert(args.end(), capture.begin(), capture.end());
  return args;
}

namespace rtsp_child {

fs::path temp_base() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "/tmp";
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

bool left_by_ended_process(const fs::path& dir, std::uint64_t pid) {
  if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  // A process that runs (or that we may not signal) keeps its directory.
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

Status make_run_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail("temp dir: " + ec.message());
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail("temp dir: " + std::string(std::strerror(errno)));
  std::string refused = "temp dir: " + dir.string() + " already exists and is not a directory owned by this user";
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(refused);
  struct stat st {};
  bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ours) return fail(refused);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  return {};
}

Launch launch(std::string_view url, std::string_view file_pattern) {
  return Launch{"timeout", rtsp_command_args(url, file_pattern), STOP_AFTER};
}

bool end_capture(ChildId id) {
  interrupt_child(id);
  return false;
}

// Through a pidfd when the kernel has them, else a short sleep.
asio::awaitable<void> wait_for_exit(ChildId id) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ignored;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
  if (pidfd >= 0) {
    ChildPipe exited(ex, pidfd);
    co_await exited.async_wait(ChildPipe::wait_read, asio::redirect_error(asio::use_awaitable, ignored));
  } else {
    asio::steady_timer poll(ex, std::chrono::milliseconds(20));
    co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

Result<std::string> read_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::strerror(errno));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int why = errno;
      ::close(fd);
      return fail(std::strerror(why));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace rtsp_child
}  // namespace glimmet::net_cam
