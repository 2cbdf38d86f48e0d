#include "net_cam/rtsp_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <cstdlib>
#include <cstring>
#include <limits>
#include <signal.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/redact.h"
#include "base/spawn.h"
#include "base/text.h"
#include "base/runtime.h"
#include "net_cam/http_auth.h"
#include "net_cam/jpeg_span.h"

namespace glimmet::net_cam {
namespace fs = std::filesystem;
namespace {

// `timeout` interrupts the launcher after 6 s and kills it KILL_AFTER later if
// it is still there (rtspsrc can sit in a TCP timeout for ~20 s). That bound
// holds even when Glimmet itself is gone. HARD_STOP is our own backstop for a
// `timeout` that does not end.
constexpr const char* KILL_AFTER = "4";
constexpr std::chrono::seconds HARD_STOP{12};

// How much of the child's standard error is kept: its last part, which is
// where the launcher says why it stopped.
constexpr std::size_t ERROR_TAIL = 8 * 1024;

std::string could_not_run(const std::string& why) {
  return "could not run gst-launch for RTSP (" + why +
         "). Install gstreamer1.0-tools and gstreamer1.0-plugins-good.";
}

// Run directories that exist right now, for the exit path.
struct LiveRunDirs {
  std::mutex lock;
  std::set<std::string> paths;
};
LiveRunDirs& live_run_dirs() {
  static LiveRunDirs* dirs = new LiveRunDirs;  // never destroyed: used by the exit path
  return *dirs;
}

// The run's directory, removed with everything in it on every path out.
class RunDir {
 public:
  explicit RunDir(fs::path path) : path_(std::move(path)) {
    auto& live = live_run_dirs();
    std::lock_guard hold(live.lock);
    live.paths.insert(path_.string());
  }
  ~RunDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    auto& live = live_run_dirs();
    std::lock_guard hold(live.lock);
    live.paths.erase(path_.string());
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The system's temporary directory, as named by the environment; it need not
// exist yet.
fs::path temp_base() {
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "/tmp";
}

// Creates the run's directory private to this user (missing parents as well).
// An existing one is taken only when it is a real directory of this user; it
// is then made private and emptied, so nothing left in it becomes the frame.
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

// The running child: `timeout` leading its own process group.
struct Child {
  ChildId id = -1;
  bool reaped = false;
  ~Child() {
    // Only reached unreaped when the awaiting request was torn down: end the
    // group now rather than leave it running and unreaped.
    if (id > 0 && !reaped) {
      kill_child_group(id);
      for (int i = 0; i < 200 && poll_child(id) == ChildState::running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

using Descriptor = asio::posix::stream_descriptor;

// Reads `pipe` to its end, keeping its last ERROR_TAIL bytes in `into`
// (nothing kept when `into` is null).
asio::awaitable<void> drain(std::shared_ptr<Descriptor> pipe, std::shared_ptr<std::string> into) {
  char chunk[4096];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await pipe->async_read_some(asio::buffer(chunk),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (into) {
      into->append(chunk, n);
      if (into->size() > 2 * ERROR_TAIL) into->erase(0, into->size() - ERROR_TAIL);
    }
    if (ec) break;  // end of file, or the pipe failed: either way nothing more comes
  }
  if (into && into->size() > ERROR_TAIL) {
    into->erase(0, into->size() - ERROR_TAIL);
    // Start at a whole character rather than in the middle of one.
    std::size_t skip = 0;
    while (skip < 3 && skip < into->size() && (static_cast<unsigned char>((*into)[skip]) & 0xC0) == 0x80) ++skip;
    into->erase(0, skip);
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
    if (!ec && !child->reaped) kill_child_group(child->id);
  });

  while (shared->open_outputs > 0) {
    boost::system::error_code ignored;
    co_await shared->closed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // Both outputs are closed, so the child is ending: wait for it through a
  // pidfd when the kernel has them, else by polling without blocking.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(child->id), 0));
  std::optional<Descriptor> exited;
  if (pidfd >= 0) exited.emplace(ex, pidfd);
  asio::steady_timer poll(ex);
  for (;;) {
    ChildState state = poll_child(child->id);
    if (state == ChildState::ended) break;
    if (state == ChildState::lost) {
      // The pid is no longer ours to signal.
      child->reaped = true;
      hard_stop->cancel();
      co_return fail(could_not_run(std::strerror(ECHILD)));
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
  int fd = ::open(newest->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail("read rtsp frame: " + std::string(std::strerror(errno)));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int why = errno;
      ::close(fd);
      return fail("read rtsp frame: " + std::string(std::strerror(why)));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return check_jpeg(std::move(bytes));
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
  return {"-k", KILL_AFTER,
          "-s", "INT", "6", "gst-launch-1.0", "-q", "-e",
          "rtspsrc", launch_property("location", url), "latency=100", "!",
          "decodebin", "!", "videoconvert", "!", "jpegenc", "quality=90", "!",
          "multifilesink", "max-files=4", launch_property("location", file_pattern)};
}

asio::awaitable<Result<std::string>> rtsp_snapshot(std::string url) {
  std::uint64_t run = RTSP_RUN_COUNTER.fetch_add(1);
  fs::path path = temp_base() / ("glimmet-rtsp-" + std::to_string(::getpid()) + "-" + std::to_string(run));
  if (auto made = make_run_dir(path); !made) co_return fail(made.error());
  RunDir dir(path);

  auto spawned = spawn_piped("timeout", rtsp_command_args(url, (dir.path() / "f%03d.jpg").string()));
  if (!spawned) co_return fail(could_not_run(spawned.error()));
  auto child = std::make_shared<Child>();
  child->id = spawned->id;

  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Tasks are named before they are awaited (see fetch_network_frame).
  auto waiting = asio::co_spawn(
      strand, await_child(child, static_cast<int>(spawned->out), static_cast<int>(spawned->err)), asio::use_awaitable);
  auto waited = co_await std::move(waiting);
  if (!waited) co_return fail(waited.error());

  // Listing and reading the files is disk work: keep it off the runtime's threads.
  auto reading = run_blocking([&dir, &url, &waited] { return newest_frame(dir.path(), url, *waited); });
  auto frame = co_await std::move(reading);
  if (!frame) co_return fail(frame.error());
  co_return std::move(*frame);
}

void remove_stale_rtsp_runs() {
  constexpr std::string_view PREFIX = "glimmet-rtsp-";
  std::error_code ec;
  for (fs::directory_iterator it(temp_base(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(PREFIX)) continue;
    // "{pid}-{n}", digits only.
    std::string_view rest = std::string_view(name).substr(PREFIX.size());
    std::size_t dash = rest.find('-');
    auto digits = [](std::string_view text) {
      return !text.empty() && text.size() <= 19 &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
    long long pid = std::strtoll(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) continue;
    // A process that runs (or that we may not signal) keeps its directory.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

void remove_unfinished_rtsp_runs() {
  auto& live = live_run_dirs();
  std::lock_guard hold(live.lock);
  for (const auto& path : live.paths) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace glimmet::net_cam
