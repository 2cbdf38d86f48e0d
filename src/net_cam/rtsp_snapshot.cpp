#include "net_cam/rtsp_snapshot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "base/redact.h"
#include "base/text.h"
#include "base/runtime.h"
#include "net_cam/http_auth.h"
#include "net_cam/jpeg_span.h"

extern char** environ;

namespace glimmet::net_cam {
namespace fs = std::filesystem;
namespace {

// `timeout` interrupts the launcher after 6 s; a launcher that ignores the
// interrupt (rtspsrc can sit in a TCP timeout for ~20 s) is killed, with
// `timeout`, this long after the start.
constexpr std::chrono::seconds HARD_STOP{10};

std::string could_not_run(const std::string& why) {
  return "could not run gst-launch for RTSP (" + why +
         "). Install gstreamer1.0-tools and gstreamer1.0-plugins-good.";
}

// The run's directory, removed with everything in it on every path out.
class RunDir {
 public:
  explicit RunDir(fs::path path) : path_(std::move(path)) {}
  ~RunDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A pipe whose ends are closed on exec in this process's other children.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// The running child: `timeout` leading its own process group, so that the
// hard stop reaches `gst-launch-1.0` as well.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  ~Child() {
    // Only reached unreaped when the awaiting request was torn down: stop the
    // group now rather than leave it running and unreaped.
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Result<pid_t> spawn_child(const std::vector<std::string>& args, int out_fd, int err_fd) {
  std::vector<char*> argv;
  std::string program = "timeout";
  argv.push_back(program.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);

  // A fresh process group, no inherited signal mask, and default handling of
  // the signals `timeout` and the launcher rely on.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "timeout", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  return pid;
}

using Descriptor = asio::posix::stream_descriptor;

// Reads `pipe` to its end into `into` (nothing kept when `into` is null).
asio::awaitable<void> drain(std::shared_ptr<Descriptor> pipe, std::shared_ptr<std::string> into) {
  char chunk[4096];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe->async_read_some(asio::buffer(chunk),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (into) into->append(chunk, n);
    if (ec) co_return;  // end of file, or the pipe failed: either way nothing more comes
  }
}

// Waits, on a strand, until both outputs are closed and the child has ended.
// The hard stop kills the child's group if it is still there HARD_STOP after
// the start. Standard error, or the error text of a failed wait.
asio::awaitable<Result<std::string>> await_child(std::shared_ptr<Child> child, int out_fd, int err_fd) {
  auto ex = co_await asio::this_coro::executor;
  auto out = std::make_shared<Descriptor>(ex, out_fd);
  auto err = std::make_shared<Descriptor>(ex, err_fd);
  auto err_text = std::make_shared<std::string>();

  struct Shared {
    int open_outputs = 2;
    asio::steady_timer closed;
    explicit Shared(const asio::any_io_executor& e) : closed(e, asio::steady_timer::time_point::max()) {}
  };
  auto shared = std::make_shared<Shared>(ex);
  auto output_done = [shared](std::exception_ptr) {
    if (--shared->open_outputs == 0) shared->closed.cancel();
  };
  asio::co_spawn(ex, drain(out, nullptr), asio::bind_executor(ex, output_done));
  asio::co_spawn(ex, drain(err, err_text), asio::bind_executor(ex, output_done));

  auto hard_stop = std::make_shared<asio::steady_timer>(ex, HARD_STOP);
  hard_stop->async_wait([child, hard_stop](boost::system::error_code ec) {
    if (!ec && !child->reaped) ::kill(-child->pid, SIGKILL);
  });

  while (shared->open_outputs > 0) {
    boost::system::error_code ignored;
    co_await shared->closed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // Both outputs are closed, so the child is ending: wait for it through a
  // pidfd when the kernel has them, else by polling without blocking.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
  std::optional<Descriptor> exited;
  if (pidfd >= 0) exited.emplace(ex, pidfd);
  asio::steady_timer poll(ex);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) break;
    if (done < 0 && errno != EINTR) {
      // The pid is no longer ours to signal.
      child->reaped = true;
      hard_stop->cancel();
      co_return fail(could_not_run(std::strerror(errno)));
    }
    boost::system::error_code ignored;
    if (exited) {
      co_await exited->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ignored));
    } else {
      poll.expires_after(std::chrono::milliseconds(20));
      co_await poll.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }
  child->reaped = true;
  hard_stop->cancel();
  co_return std::move(*err_text);
}

// The child's error output with the URL's password masked: the URL as a whole,
// and the password alone (as written and percent-decoded) wherever else it shows.
std::string without_password(std::string text, const std::string& url) {
  auto replace_all = [&](const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  std::string shown = redact_password(url);
  if (shown == url) return text;
  replace_all(url, shown);
  std::string_view rest = std::string_view(url).substr(std::string_view("rtsp://").size());
  std::string_view authority = rest.substr(0, rest.find('/'));
  auto credentials = split_user_info(authority).credentials;
  std::string_view info = authority.substr(0, authority.rfind('@'));
  if (auto colon = info.find(':'); colon != std::string_view::npos) replace_all(std::string(info.substr(colon + 1)), "***");
  if (credentials) replace_all(credentials->password, "***");
  return text;
}

// Steps after the child: the newest "*.jpg" of the directory, read and checked.
Result<std::string> newest_frame(const fs::path& dir, const std::string& url, const std::string& child_stderr) {
  std::optional<fs::path> newest;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot + 1) != "jpg") continue;
    if (!newest || p.native() > newest->native()) newest = p;
  }
  if (!newest)
    return fail("no frame arrived from " + redact_password(url) + " within 6s: " +
                without_password(trim_unicode(utf8_lossy(child_stderr)), url));
  std::ifstream in(*newest, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  if (!in || in.bad()) return fail("read rtsp frame: " + std::string(std::strerror(errno)));
  return check_jpeg(std::move(bytes).str());
}

}  // namespace

std::string launch_property(std::string_view name, std::string_view value) {
  // The launcher joins its arguments with spaces (escaping the spaces inside an
  // argument itself) and lexes the result, longest match first. An unquoted
  // value runs to the next unescaped white space, `!` and `=` included, with
  // backslash pairs unescaped; a quoted value runs to a closing quote, `\"`
  // and `\\` unescaped inside. Either form breaks where a backslash ends the
  // written value: unquoted it pairs with the joining space, quoted it makes
  // the closing quote look escaped. So values ending in a backslash are
  // quoted, and every other argument of the command line is written without
  // quotes (no value of ours holds one), leaving no later quote to run to.
  bool plain = !value.empty() && !value.ends_with('\\') &&
               std::none_of(value.begin(), value.end(), [](char c) {
                 return c == '"' || (c != ' ' && std::isspace(static_cast<unsigned char>(c)));
               });
  std::string out(name);
  out += '=';
  if (plain) {
    for (char c : value) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    return out;
  }
  out += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::vector<std::string> rtsp_command_args(std::string_view url, std::string_view file_pattern) {
  return {"-s",       "INT",          "6",  "gst-launch-1.0", "-q",         "-e",
          "rtspsrc",  launch_property("location", url),       "latency=100", "!",
          "decodebin", "!",           "videoconvert",         "!",          "jpegenc",
          "quality=90", "!",          "multifilesink",        "max-files=4", launch_property("location", file_pattern)};
}

asio::awaitable<Result<std::string>> rtsp_snapshot(std::string url) {
  std::uint64_t run = RTSP_RUN_COUNTER.fetch_add(1);
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) co_return fail("temp dir: " + ec.message());
  RunDir dir(temp / ("glimmet-rtsp-" + std::to_string(::getpid()) + "-" + std::to_string(run)));
  fs::create_directories(dir.path(), ec);
  if (ec) co_return fail("temp dir: " + ec.message());

  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) co_return fail(could_not_run(std::strerror(errno)));
  out.read = fds[0], out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) co_return fail(could_not_run(std::strerror(errno)));
  err.read = fds[0], err.write = fds[1];

  auto child = std::make_shared<Child>();
  auto spawned = spawn_child(rtsp_command_args(url, (dir.path() / "f%03d.jpg").string()), out.write, err.write);
  if (!spawned) co_return fail(could_not_run(spawned.error()));
  child->pid = *spawned;
  // Only the child keeps the write ends, so end of file means it closed them.
  ::close(std::exchange(out.write, -1));
  ::close(std::exchange(err.write, -1));

  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Tasks are named before they are awaited (see fetch_network_frame).
  auto waiting = asio::co_spawn(strand, await_child(child, std::exchange(out.read, -1), std::exchange(err.read, -1)),
                                asio::use_awaitable);
  auto waited = co_await std::move(waiting);
  if (!waited) co_return fail(waited.error());

  // Listing and reading the files is disk work: keep it off the runtime's threads.
  auto reading = run_blocking([&dir, &url, &waited] { return newest_frame(dir.path(), url, *waited); });
  auto frame = co_await std::move(reading);
  if (!frame) co_return fail(frame.error());
  co_return std::move(*frame);
}

}  // namespace glimmet::net_cam
