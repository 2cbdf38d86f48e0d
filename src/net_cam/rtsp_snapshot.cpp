// RTSP capture, the same on every system: the run directory and its removal on
// every path, the launcher's pipeline and quoting, reading the child's
// outputs, the choice of the frame and the messages. rtsp_child.h holds what
// differs per system.
#include "net_cam/rtsp_snapshot.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/child_pipe.h"
#include "base/os.h"
#include "base/redact.h"
#include "base/spawn.h"
#include "base/text.h"
#include "base/runtime.h"
#include "image/jpeg_span.h"
#include "net_cam/http_auth.h"
#include "net_cam/rtsp_child.h"

namespace glimmet::net_cam {
namespace fs = std::filesystem;
namespace {

// How much of the child's standard error is kept: its last part, which is
// where the launcher says why it stopped.
constexpr std::size_t ERROR_TAIL = 8 * 1024;

// The capture ends once the picture numbered SETTLED_PICTURE (the third) has
// begun: the second is whole then. A network camera streams all the time, so
// its exposure has settled before we join (unlike a webcam opened for the
// frame, which takes six grabs); only the first picture, handed out before the
// jitter buffer has its latency, is passed over. WATCH_PERIOD is how often the run's directory is looked at
// until then (a listing of at most five names: about 15 µs).
constexpr std::uint64_t SETTLED_PICTURE = 2;
constexpr std::chrono::milliseconds WATCH_PERIOD{10};

std::string could_not_run(const std::string& why) {
  return "could not run gst-launch for RTSP (" + why +
         "). Install gstreamer1.0-tools and gstreamer1.0-plugins-good.";
}

// Run directories that exist right now, for the exit path.
struct LiveRunDirs {
  std::mutex lock;
  std::set<fs::path> paths;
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
    live.paths.insert(path_);
  }
  ~RunDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    auto& live = live_run_dirs();
    std::lock_guard hold(live.lock);
    live.paths.erase(path_);
  }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The running child (leading its own process group or job).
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

// The run's pictures, newest first: the entries whose extension is exactly
// "jpg", the longer name first and then byte by byte, which for the launcher's
// "f%03d.jpg" is the order of their numbers (f1000.jpg after f999.jpg).
// Entries that vanish meanwhile (the launcher keeps four) are not there.
std::vector<fs::path> pictures_newest_first(const fs::path& dir) {
  std::vector<fs::path> pictures;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), stop; !ec && it != stop; it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = os::path_text(p.filename());
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot + 1) != "jpg") continue;
    pictures.push_back(p);
  }
  std::sort(pictures.begin(), pictures.end(), [](const fs::path& a, const fs::path& b) {
    const auto &x = a.native(), &y = b.native();
    return x.size() != y.size() ? x.size() > y.size() : x > y;
  });
  return pictures;
}

// The number the launcher gave a picture ("f006.jpg": 6); none for other names.
std::optional<std::uint64_t> picture_number(const fs::path& picture) {
  std::string name = os::path_text(picture.filename());
  if (name.size() < 6 || name.front() != 'f' || !name.ends_with(".jpg")) return std::nullopt;
  std::uint64_t number = 0;
  const char* end = name.data() + name.size() - 4;
  auto [at, error] = std::from_chars(name.data() + 1, end, number);
  if (error != std::errc() || at != end) return std::nullopt;
  return number;
}

// Reads `pipe` to its end, keeping its last ERROR_TAIL bytes in `into`
// (nothing kept when `into` is null).
asio::awaitable<void> drain(std::shared_ptr<ChildPipe> pipe, std::shared_ptr<std::string> into) {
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

// What the child left: its standard error, and whether Glimmet killed it (so
// that the picture it was writing may be cut short).
struct ChildEnd {
  std::string error_output;
  bool stopped = false;
};

// The wait for one child, shared by its parts on the run's strand.
struct ChildWait {
  int open_outputs = 2;
  bool stopped = false;
  asio::steady_timer closed;
  asio::steady_timer watch;
  explicit ChildWait(const asio::any_io_executor& e) : closed(e, asio::steady_timer::time_point::max()), watch(e) {}
};

// Looks at the run's directory every WATCH_PERIOD while the child runs, and
// ends the capture once the stream has settled. The listing stays on the
// strand: it is a few names in a private directory, and the pool of blocking
// HTTP fetches, which a stalled camera can fill, could hold it back.
asio::awaitable<void> end_when_settled(std::shared_ptr<Child> child, std::shared_ptr<ChildWait> wait, fs::path dir) {
  for (;;) {
    wait->watch.expires_after(WATCH_PERIOD);
    boost::system::error_code ec;
    co_await wait->watch.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec || wait->open_outputs == 0 || child->reaped) co_return;
    auto pictures = pictures_newest_first(dir);
    if (pictures.empty()) continue;
    if (auto number = picture_number(pictures.front()); number && *number >= SETTLED_PICTURE) {
      if (rtsp_child::end_capture(child->id)) wait->stopped = true;
      co_return;
    }
  }
}

// Waits, on a strand, until both outputs are closed and the child has ended,
// ending the capture once the pictures in `dir` show a settled stream. The
// child's group (or job) is killed if it is still there `stop_after` after
// the start. The error text when the wait fails.
asio::awaitable<Result<ChildEnd>> await_child(std::shared_ptr<Child> child, PipeHandle out_pipe, PipeHandle err_pipe,
                                              std::chrono::seconds stop_after, fs::path dir) {
  auto ex = co_await asio::this_coro::executor;
  auto out = std::make_shared<ChildPipe>(open_child_pipe(ex, out_pipe));
  auto err = std::make_shared<ChildPipe>(open_child_pipe(ex, err_pipe));
  auto err_text = std::make_shared<std::string>();

  auto shared = std::make_shared<ChildWait>(ex);
  auto output_done = [shared](std::exception_ptr) {
    if (--shared->open_outputs == 0) {
      shared->closed.cancel();
      shared->watch.cancel();
    }
  };
  asio::co_spawn(ex, drain(out, nullptr), asio::bind_executor(ex, output_done));
  asio::co_spawn(ex, drain(err, err_text), asio::bind_executor(ex, output_done));
  asio::co_spawn(ex, end_when_settled(child, shared, std::move(dir)), asio::detached);

  auto stop = std::make_shared<asio::steady_timer>(ex, stop_after);
  stop->async_wait([child, stop, shared](boost::system::error_code ec) {
    if (ec || child->reaped) return;
    shared->stopped = true;
    kill_child_group(child->id);
  });

  while (shared->open_outputs > 0) {
    boost::system::error_code ignored;
    co_await shared->closed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  // Both outputs are closed, so the child is ending.
  for (;;) {
    ChildState state = poll_child(child->id);
    if (state == ChildState::ended) break;
    if (state == ChildState::lost) {
      // The child is no longer ours to signal.
      child->reaped = true;
      stop->cancel();
      co_return fail(could_not_run(os::error_text(std::make_error_code(std::errc::no_child_process))));
    }
    co_await rtsp_child::wait_for_exit(child->id);
  }
  child->reaped = true;
  stop->cancel();
  co_return ChildEnd{std::move(*err_text), shared->stopped};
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

// The chosen picture, read and checked as a frame: a complete image.
Result<std::string> read_frame(const fs::path& picture) {
  auto bytes = rtsp_child::read_file(picture);
  if (!bytes) return fail("read rtsp frame: " + bytes.error());
  return image::check_jpeg(std::move(*bytes));
}

// After the child: the newest picture of the directory is the frame. A child
// that Glimmet killed may have been cut off in the middle of writing its
// newest picture: then an unfinished newest picture gives way to the one
// before it, whole since its successor was begun.
Result<std::string> newest_frame(const fs::path& dir, const std::string& url, const ChildEnd& end) {
  auto pictures = pictures_newest_first(dir);
  if (pictures.empty())
    return fail("no frame arrived from " + redact_password(url) + " within 6s: " +
                without_password(trim_unicode(utf8_lossy(end.error_output)), url));
  auto frame = read_frame(pictures[0]);
  if (!frame && end.stopped && pictures.size() > 1)
    if (auto earlier = read_frame(pictures[1])) return earlier;
  return frame;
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

std::vector<std::string> rtsp_launcher_args(std::string_view url, std::string_view file_pattern) {
  return {"-q", "-e",
          "rtspsrc", launch_property("location", url), "latency=100", "!",
          "decodebin", "!", "videoconvert", "!", "jpegenc", "quality=90", "!",
          "multifilesink", "max-files=4", launch_property("location", file_pattern)};
}

asio::awaitable<Result<std::string>> rtsp_snapshot(asio::thread_pool& pool, std::string url) {
  std::uint64_t run = RTSP_RUN_COUNTER.fetch_add(1);
  fs::path path = rtsp_child::temp_base() /
                  ("glimmet-rtsp-" + std::to_string(rtsp_child::process_id()) + "-" + std::to_string(run));
  if (auto made = rtsp_child::make_run_dir(path); !made) co_return fail(made.error());
  RunDir dir(path);

  auto command = rtsp_child::launch(url, os::path_text(dir.path() / "f%03d.jpg"));
  auto spawned = spawn_piped(command.program, command.args);
  if (!spawned) co_return fail(could_not_run(spawned.error()));
  auto child = std::make_shared<Child>();
  child->id = spawned->id;

  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Tasks are named before they are awaited (see fetch_network_frame).
  auto waiting = asio::co_spawn(
      strand, await_child(child, spawned->out, spawned->err, command.stop_after, dir.path()), asio::use_awaitable);
  auto waited = co_await std::move(waiting);
  if (!waited) co_return fail(waited.error());

  // Listing and reading the files is disk work: keep it off the runtime's threads.
  auto reading = run_blocking(pool, [&dir, &url, &waited] { return newest_frame(dir.path(), url, *waited); });
  auto frame = co_await std::move(reading);
  if (!frame) co_return fail(frame.error());
  co_return std::move(*frame);
}

void remove_stale_rtsp_runs() {
  constexpr std::string_view PREFIX = "glimmet-rtsp-";
  std::error_code ec;
  for (fs::directory_iterator it(rtsp_child::temp_base(), ec), end; !ec && it != end; it.increment(ec)) {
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
    std::uint64_t pid = std::strtoull(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    if (pid == 0 || pid == rtsp_child::process_id()) continue;
    if (!rtsp_child::left_by_ended_process(it->path(), pid)) continue;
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
