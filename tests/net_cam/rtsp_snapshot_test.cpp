// RTSP capture through the real `timeout` and `gst-launch-1.0`: the command
// line, quoting of the URL for the launcher, a frame from a real RTSP server
// reached through the registry, the capture ended once the stream has settled
// (and a stream that ends or stalls first), the failure messages, the hard
// stop, the run directory's rules, what the child inherits, children ending
// with Glimmet, and the run directory removed on every path.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "api/source_frames.h"
#include "camera/decoded_jpeg.h"
#include "state/registry.h"
#include "net_cam/rtsp_snapshot.h"
#include "support/glimmet_process.h"
#include "support/http_client.h"
#include "support/jpeg_forms.h"
#include "support/run_sync.h"
#include "support/temp_dir.h"
#include "support/tiny_jpeg.h"

extern char** environ;

namespace glimmet::net_cam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program with `args` (no shell); its exit status. Its stderr goes to `err`.
int run_program(std::vector<std::string> args, std::string* err = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  test::TempDir scratch;
  fs::path err_path = scratch.path() / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) {
    std::ifstream in(err_path);
    std::stringstream s;
    s << in.rdbuf();
    *err = s.str();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `bytes` as the format of a shell's printf: every byte in octal.
std::string printf_bytes(const std::string& bytes) {
  std::string format;
  for (unsigned char c : bytes) format += "\\" + std::to_string(c >> 6) + std::to_string(c >> 3 & 7) + std::to_string(c & 7);
  return format;
}

fs::path run_dir(std::uint64_t run) {
  return fs::temp_directory_path() / ("glimmet-rtsp-" + std::to_string(getpid()) + "-" + std::to_string(run));
}

// GStreamer's RTSP server library serving a live MJPEG test pattern at /test.
class RtspTestServer {
 public:
  // With `user_password` ("user:password") the stream needs authentication by
  // `method` ("basic" or "digest").
  explicit RtspTestServer(std::string user_password = "", std::string method = "basic")
      : port_(test::free_port()), user_password_(std::move(user_password)), method_(std::move(method)) {
    start();
    for (int i = 0; i < 500 && ready_ && !test::port_open(port_); ++i) std::this_thread::sleep_for(10ms);
  }
  void start() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = GLIMMET_SOURCE_DIR "/tests/net_cam/rtsp_test_server.py";
    std::string port = std::to_string(port_);
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), port.data(),
                    user_password_.empty() ? nullptr : user_password_.data(), method_.data(), nullptr};
    int rc = posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the RTSP test server");
    char line[16] = {};
    // Kept open until the server is stopped, so that nothing it writes later
    // meets a closed pipe.
    output_ = out[0];
    ssize_t n = read(output_, line, sizeof(line) - 1);  // "ready", or end of file if it failed
    ready_ = n > 0 && std::string(line).starts_with("ready");
  }
  ~RtspTestServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(output_);
  }
  bool ready() const { return ready_; }
  std::string url(const std::string& path, const std::string& user_info = "") const {
    return "rtsp://" + user_info + "127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::uint16_t port_;
  std::string user_password_;
  std::string method_;
  pid_t pid_ = -1;
  int output_ = -1;
  bool ready_ = false;
};

TEST(RtspCommand, KillAfterThenTwentyArgumentsForTimeoutAndTheLauncher) {
  EXPECT_EQ(rtsp_command_args("rtsp://cam:554/live", "/tmp/d/f%03d.jpg"),
            (std::vector<std::string>{"-k", "4", "-s", "INT", "6", "gst-launch-1.0", "-q", "-e", "rtspsrc",
                                      "location=rtsp://cam:554/live", "latency=100", "!", "decodebin", "!",
                                      "videoconvert", "!", "jpegenc", "quality=90", "!", "multifilesink",
                                      "max-files=4", "location=/tmp/d/f%03d.jpg"}));
  EXPECT_EQ(launch_property("location", R"(a b!c='d'\e)"), R"(location=a b!c=\'d\'\\e)");
  EXPECT_EQ(launch_property("location", R"(ends\)"), R"(location="ends\\")");
  EXPECT_EQ(launch_property("location", R"(a"b\c)"), R"(location="a\"b\\c")");
  EXPECT_EQ(launch_property("location", "a\tb"), "location=\"a\tb\"");
  EXPECT_EQ(launch_property("location", ""), "location=\"\"");
}

// The launcher's own parser reads each written value whole: a file whose name is
// full of pipeline syntax is copied by filesrc ! filesink intact.
TEST(RtspCommand, LauncherReadsEachValueWhole) {
  test::TempDir dir;
  for (std::string name : {"a b.bin", "x ! fakesink name=y.bin", "q\"u ! \"o.bin", "back\\slash\\", "it's=1.bin",
                           "'single quoted'", "tail \\\" ! identity", "quote\" and backslash\\", "tab\there",
                           "new\nline ! x", "\\017octal"}) {
    fs::path source = dir.path() / name;
    fs::path copy = dir.path() / "copy.bin";
    std::ofstream(source) << "payload of " << name;
    fs::remove(copy);
    std::string err;
    int status = run_program({"gst-launch-1.0", "-q", "filesrc", launch_property("location", source.string()), "!",
                              "filesink", launch_property("location", copy.string())},
                             &err);
    EXPECT_EQ(status, 0) << name << ": " << err;
    std::ifstream in(copy);
    std::stringstream copied;
    copied << in.rdbuf();
    EXPECT_EQ(copied.str(), "payload of " + name) << name;
  }
}

TEST(RtspSnapshot, WithoutTimeoutOnThePathNothingRuns) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().c_str());
  std::uint64_t run = RTSP_RUN_COUNTER.load();
  EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://127.0.0.1:1/x")),
            fail("could not run gst-launch for RTSP (No such file or directory). Install gstreamer1.0-tools and "
                 "gstreamer1.0-plugins-good."));
  EXPECT_EQ(RTSP_RUN_COUNTER.load(), run + 1);
  EXPECT_FALSE(fs::exists(run_dir(run)));
}

TEST(RtspSnapshot, WithoutTheLauncherTimeoutsComplaintIsReported) {
  test::TempDir bin;
  fs::create_symlink("/usr/bin/timeout", bin.path() / "timeout");
  test::ScopedEnv path("PATH", bin.path().c_str());
  std::uint64_t run = RTSP_RUN_COUNTER.load();
  auto result = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://127.0.0.1:1/x"));
  ASSERT_FALSE(result);
  const std::string prefix = "no frame arrived from rtsp://127.0.0.1:1/x within 6s: timeout: ";
  EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
  EXPECT_NE(result.error().find("gst-launch-1.0"), std::string::npos) << result.error();
  EXPECT_EQ(result.error().back(), 'y') << "trailing line break trimmed: " << result.error();
  EXPECT_FALSE(fs::exists(run_dir(run)));
}

// A refused connection ends the launcher early with rtspsrc's own complaint:
// the odd URL reached rtspsrc as its location instead of breaking the pipeline.
TEST(RtspSnapshot, RefusedCameraReportsTheLaunchersError) {
  std::string url = "rtsp://127.0.0.1:" + std::to_string(test::free_port()) + "/a b\" ! fakesink x=\"1";
  auto result = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), url));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("no frame arrived from " + url + " within 6s: ")) << result.error();
  EXPECT_NE(result.error().find("rtspsrc0"), std::string::npos) << result.error();
  EXPECT_EQ(result.error().find("erroneous pipeline"), std::string::npos) << result.error();
}

// A stand-in launcher that writes files into the run's directory (the value
// of its last argument) shows which file becomes the frame: the one with the
// greatest number, past three digits too.
TEST(RtspSnapshot, NewestJpgFileIsTheFrame) {
  test::TempDir bin;
  fs::create_symlink("/usr/bin/timeout", bin.path() / "timeout");
  {
    // It writes all its files, interrupted or not (as the real one, which
    // finishes its pictures on an interrupt).
    std::ofstream script(bin.path() / "gst-launch-1.0");
    script << "#!/bin/sh\ntrap '' INT\nfor a; do last=$a; done\ndir=$(dirname \"${last#location=}\")\n"
              "case $FAKE_FILES in\n"
              "  other) printf '" + printf_bytes(test::tiny_jpeg("a")) + "' > \"$dir/f000.JPG\";"
              " printf '" + printf_bytes(test::tiny_jpeg("b")) + "' > \"$dir/f001.jpeg\"; echo 'no jpg here' >&2 ;;\n"
              "  frames) printf '" + printf_bytes(test::tiny_jpeg("old")) + "' > \"$dir/f009.jpg\";"
              " printf '" + printf_bytes(test::tiny_jpeg("new")) + "' > \"$dir/f010.jpg\";"
              " printf '\\377\\330x' > \"$dir/f011.JPG\" ;;\n"
              "  past999) printf '" + printf_bytes(test::tiny_jpeg("999")) + "' > \"$dir/f999.jpg\";"
              " printf '" + printf_bytes(test::tiny_jpeg("1000")) + "' > \"$dir/f1000.jpg\" ;;\n"
              "  png) printf '\\211PNG\\r\\n' > \"$dir/f000.jpg\" ;;\n"
              "  markers) printf '\\377\\330new\\377\\331' > \"$dir/f000.jpg\" ;;\n"
              "esac\n";
  }
  fs::permissions(bin.path() / "gst-launch-1.0", fs::perms::owner_all);
  std::string path_value = bin.path().string() + ":/usr/bin:/bin";
  test::ScopedEnv path("PATH", path_value.c_str());
  struct Case {
    const char* files;
    Result<std::string> expected;
  } cases[] = {
      {"frames", test::tiny_jpeg("new")},
      {"past999", test::tiny_jpeg("1000")},
      {"other", fail("no frame arrived from rtsp://cam/x within 6s: no jpg here")},
      {"png", fail("the source did not return a JPEG frame")},
      // Start and end markers around bytes that are no image.
      {"markers", fail("the source did not return a JPEG frame")},
  };
  for (const auto& c : cases) {
    test::ScopedEnv files("FAKE_FILES", c.files);
    std::uint64_t run = RTSP_RUN_COUNTER.load();
    EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://cam/x")), c.expected) << c.files;
    EXPECT_FALSE(fs::exists(run_dir(run))) << c.files;
  }
}

// A launcher that ignores the interrupt is killed by `timeout` itself four
// seconds after it (so also when Glimmet is gone); the run then ends like any
// run without a frame.
TEST(RtspSnapshot, LauncherIgnoringTheInterruptIsStopped) {
  test::TempDir bin;
  fs::create_symlink("/usr/bin/timeout", bin.path() / "timeout");
  {
    std::ofstream script(bin.path() / "gst-launch-1.0");
    script << "#!/bin/sh\ntrap '' INT\necho stubborn >&2\nsleep 300\n";
  }
  fs::permissions(bin.path() / "gst-launch-1.0", fs::perms::owner_all);
  std::string path_value = bin.path().string() + ":/usr/bin:/bin";
  test::ScopedEnv path("PATH", path_value.c_str());
  EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://127.0.0.1:1/x")),
            fail("no frame arrived from rtsp://127.0.0.1:1/x within 6s: stubborn"));
}

// A stand-in `gst-launch-1.0` (and the real `timeout`) in a fresh directory put
// first on the search path; the PATH value.
std::string stand_in_launcher(const test::TempDir& bin, const std::string& script) {
  fs::create_symlink("/usr/bin/timeout", bin.path() / "timeout");
  std::ofstream(bin.path() / "gst-launch-1.0") << "#!/bin/sh\nfor a; do last=$a; done\ndir=$(dirname \"${last#location=}\")\n"
                                               << script;
  fs::permissions(bin.path() / "gst-launch-1.0", fs::perms::owner_all);
  return bin.path().string() + ":/usr/bin:/bin";
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The run's directory: private (0700), missing parents of TMPDIR created,
// reused only when it is a real directory of this user (made private and
// emptied then), refused otherwise with the path named; refused ones are left
// as they were.
TEST(RtspSnapshot, RunDirectoryRules) {
  test::TempDir bin, tmp;
  std::string path_value = stand_in_launcher(bin, "stat -c %a \"$dir\" > \"$FAKE_REPORT\"\n"
                                                  "[ -n \"$FAKE_FRAME\" ] && printf '" +
                                                      printf_bytes(test::tiny_jpeg("ok")) +
                                                      "' > \"$dir/f000.jpg\"\n"
                                                      "exit 0\n");
  test::ScopedEnv path("PATH", path_value.c_str());
  fs::path report = tmp.path() / "report";
  test::ScopedEnv report_env("FAKE_REPORT", report.c_str());
  fs::path base = tmp.path() / "missing" / "parents";
  test::ScopedEnv tmpdir("TMPDIR", base.c_str());
  auto next_dir = [&] {
    return base / ("glimmet-rtsp-" + std::to_string(getpid()) + "-" + std::to_string(RTSP_RUN_COUNTER.load()));
  };
  auto refusal = [](const fs::path& dir) {
    return fail("temp dir: " + dir.string() + " already exists and is not a directory owned by this user");
  };

  {  // fresh: parents created, the directory private, the frame taken, all removed
    test::ScopedEnv frame("FAKE_FRAME", "1");
    fs::path dir = next_dir();
    EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://cam/x")), test::tiny_jpeg("ok"));
    EXPECT_EQ(file_text(report), "700\n");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::is_directory(base));
  }
  {  // our own leftover, open to all and holding an old frame: made private, emptied
    fs::path dir = next_dir();
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::all);
    std::ofstream(dir / "f999.jpg") << "\xFF\xD8old\xFF\xD9";
    EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://cam/x")), fail("no frame arrived from rtsp://cam/x within 6s: "));
    EXPECT_EQ(file_text(report), "700\n");
    EXPECT_FALSE(fs::exists(dir));
  }
  {  // a symbolic link to a directory: refused, the link and its target untouched
    fs::path dir = next_dir();
    fs::create_directory(tmp.path() / "elsewhere");
    std::ofstream(tmp.path() / "elsewhere" / "f000.jpg") << "\xFF\xD8planted\xFF\xD9";
    fs::create_directory_symlink(tmp.path() / "elsewhere", dir);
    EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://cam/x")), refusal(dir));
    EXPECT_TRUE(fs::is_symlink(dir));
    EXPECT_TRUE(fs::exists(tmp.path() / "elsewhere" / "f000.jpg"));
  }
  {  // a plain file of that name: refused
    fs::path dir = next_dir();
    std::ofstream(dir) << "x";
    EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://cam/x")), refusal(dir));
    EXPECT_TRUE(fs::is_regular_file(dir));
  }
  if (geteuid() == 0) {  // another user's directory (needs root to make one)
    fs::path dir = next_dir();
    fs::create_directory(dir);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://cam/x")), refusal(dir));
    EXPECT_TRUE(fs::is_directory(dir));
  }
}

// At start-up, run directories of a Glimmet that died are removed; anything
// else of that name pattern is left as it is.
TEST(RtspSnapshot, StaleRunDirectoriesOfDeadProcessesAreSwept) {
  test::TempDir tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path());
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  pid_t live = -1;
  char* sleeper[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawnp(&live, "sleep", nullptr, nullptr, sleeper, environ), 0);
  auto named = [](pid_t pid, const std::string& n) { return "glimmet-rtsp-" + std::to_string(pid) + "-" + n; };

  enum class Kind { Dir, Symlink, File, ForeignDir };
  struct Case {
    const char* what;
    std::string name;
    Kind kind;
    bool removed;
  } cases[] = {
      {"a dead process's directory", named(dead, "0"), Kind::Dir, true},
      {"a live process's directory", named(live, "0"), Kind::Dir, false},
      {"this process's directory", named(getpid(), "3"), Kind::Dir, false},
      {"a symbolic link named for a dead process", named(dead, "1"), Kind::Symlink, false},
      {"a file named for a dead process", named(dead, "2"), Kind::File, false},
      {"another user's directory", named(dead, "4"), Kind::ForeignDir, false},
      {"no run number", "glimmet-rtsp-" + std::to_string(dead), Kind::Dir, false},
      {"not a process number", "glimmet-rtsp-x1-0", Kind::Dir, false},
  };
  fs::path target = tmp.path() / "target";
  fs::create_directory(target);
  std::ofstream(target / "f000.jpg") << "kept";
  bool can_chown = geteuid() == 0;
  for (const auto& c : cases) {
    fs::path path = tmp.path() / c.name;
    switch (c.kind) {
      case Kind::Dir:
      case Kind::ForeignDir:
        fs::create_directory(path);
        std::ofstream(path / "f001.jpg") << "frame";
        if (c.kind == Kind::ForeignDir && can_chown) {
          ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        break;
      case Kind::Symlink: fs::create_directory_symlink(target, path); break;
      case Kind::File: std::ofstream(path) << "x"; break;
    }
  }
  remove_stale_rtsp_runs();
  for (const auto& c : cases) {
    if (c.kind == Kind::ForeignDir && !can_chown) continue;  // needs root to make one
    EXPECT_EQ(!fs::exists(fs::symlink_status(tmp.path() / c.name)), c.removed) << c.what;
  }
  EXPECT_TRUE(fs::exists(target / "f000.jpg"));
  kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

// The child's standard error is kept to its last 8 KiB: a launcher that writes
// 200 KB of complaints is reported by the end of them.
TEST(RtspSnapshot, OnlyTheTailOfTheChildsErrorIsKept) {
  test::TempDir bin;
  std::string path_value =
      stand_in_launcher(bin, "i=0; while [ $i -lt 4000 ]; do echo 'a line of fifty bytes of complaint from the tool..' >&2;"
                             " i=$((i+1)); done; echo 'the real reason' >&2\n");
  test::ScopedEnv path("PATH", path_value.c_str());
  auto result = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), "rtsp://cam/x"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("no frame arrived from rtsp://cam/x within 6s: ")) << result.error().substr(0, 100);
  EXPECT_TRUE(result.error().ends_with("the real reason"));
  EXPECT_LE(result.error().size(), 8 * 1024u + 100);
  EXPECT_GE(result.error().size(), 8 * 1024u - 100);
}

bool process_gone(pid_t pid) {
  std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<fs::path> run_dirs_in(const fs::path& tmp) {
  std::vector<fs::path> found;
  for (auto& entry : fs::directory_iterator(tmp))
    if (entry.path().filename().string().starts_with("glimmet-rtsp-")) found.push_back(entry.path());
  return found;
}

// The real binary, a stalled run (a launcher that ignores its interrupt and
// termination and sleeps), then the way out. SIGTERM: the child's group is
// ended and its directory removed at once, and a new Glimmet binds the same
// port straight away. SIGKILL (a crash): the child still ends by `timeout`'s
// own kill, ten seconds after its start. Either way the child held nothing
// but its pipes: no listening socket, no client connection, no file.
TEST(RtspProcess, ChildrenEndWithGlimmet) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    test::TempDir bin, tmp;
    std::string path_value = stand_in_launcher(
        bin, "fds=$(ls -l /proc/$$/fd)\necho \"$fds\" > \"$FAKE_REPORT.fds\"\necho $$ > \"$FAKE_REPORT.pid\"\ntrap '' INT TERM\nexec sleep 60\n");
    fs::path report = tmp.path() / "report";
    std::vector<std::pair<std::string, std::string>> env{
        {"PATH", path_value}, {"TMPDIR", tmp.path().string()}, {"FAKE_REPORT", report.string()}};
    std::uint16_t port = test::free_port();
    test::GlimmetProcess first({"--headless"}, port, env);
    ASSERT_TRUE(first.wait_ready());
    ASSERT_EQ(test::http_post_json(port, "/api/sources", R"({"name":"door","url":"rtsp://127.0.0.1:1/x"})").status, 200u);
    std::thread request([port] {
      try {
        test::http_get(port, "/api/frame.jpg?device=net:door");
      } catch (...) {
      }
    });
    bool started = wait_for([&] { return !file_text(report.string() + ".pid").empty(); }, 5000ms);
    pid_t launcher = started ? std::stoi(file_text(report.string() + ".pid")) : -1;
    EXPECT_EQ(run_dirs_in(tmp.path()).size(), 1u);

    auto stopped_at = std::chrono::steady_clock::now();
    first.stop(signal);
    request.join();
    ASSERT_TRUE(started);
    if (signal == SIGTERM) {
      test::GlimmetProcess second({"--headless"}, port, env);
      EXPECT_TRUE(second.wait_ready(5)) << second.stderr_text();
      EXPECT_EQ(second.stderr_text().find("could not start"), std::string::npos) << second.stderr_text();
      EXPECT_TRUE(process_gone(launcher));
      EXPECT_TRUE(run_dirs_in(tmp.path()).empty());
    } else {
      EXPECT_TRUE(wait_for([&] { return process_gone(launcher); }, 12s));
      EXPECT_GT(std::chrono::steady_clock::now() - stopped_at, 5s) << "ended by the 10 s bound, not by us";
    }

    // 0 reads nothing, 1 and 2 are the pipes; anything else the shell holds is
    // its own script or a pipe (of the listing's command substitution).
    std::istringstream fds(file_text(report.string() + ".fds"));
    std::string line;
    int seen = 0;
    while (std::getline(fds, line)) {
      auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      std::string target = line.substr(arrow + 4);
      std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
      ++seen;
      if (fd == "0") {
        EXPECT_EQ(target, "/dev/null");
      }
      if (fd == "1" || fd == "2") {
        EXPECT_TRUE(target.starts_with("pipe:")) << line;
      }
      EXPECT_TRUE(target == "/dev/null" || target.starts_with("pipe:") || target == (bin.path() / "gst-launch-1.0").string())
          << line;
    }
    EXPECT_GE(seen, 3);
  }
}

// The number of a picture of the test server's /numbered stream: picture n is
// flat grey 4n, which the pipeline carries as luma 16 + 219 * 4n / 255.
int picture_number(const std::string& jpeg) {
  auto image = test::decode_jpeg(jpeg);
  if (!image.ok || image.rgb.empty()) return -1;
  double sum = 0;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) sum += static_cast<unsigned char>(image.rgb[i]);
  return static_cast<int>(std::lround((sum / static_cast<double>(image.rgb.size() / 3) - 16) / (219.0 * 4 / 255)));
}

// A live stream is captured only until it has settled: the frame is its second
// picture or a later one, yet from long before the time bound (the 60th comes
// two seconds into the stream; all later ones read as 60 or more), and when
// the run returns the launcher (the real one, its process id recorded) no
// longer runs though the stream goes on, and the run's directory is gone.
TEST(RtspSnapshot, SettledStreamEndsTheCaptureEarly) {
  RtspTestServer server;
  ASSERT_TRUE(server.ready());
  test::TempDir bin, tmp;
  std::string path_value =
      stand_in_launcher(bin, "echo $$ > \"$FAKE_REPORT\"\nexec /usr/bin/gst-launch-1.0 \"$@\"\n");
  test::ScopedEnv path("PATH", path_value.c_str());
  fs::path report = tmp.path() / "pid";
  test::ScopedEnv report_env("FAKE_REPORT", report.c_str());

  std::uint64_t run = RTSP_RUN_COUNTER.load();
  auto frame = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), server.url("/numbered")));
  ASSERT_TRUE(frame) << frame.error();
  int number = picture_number(*frame);
  EXPECT_GE(number, 1);
  EXPECT_LT(number, 60);
  ASSERT_FALSE(file_text(report).empty());
  EXPECT_TRUE(process_gone(std::stoi(file_text(report))));
  EXPECT_FALSE(fs::exists(run_dir(run)));
}

// A stream that ends before it has settled gives its newest picture when it
// ends; one that never sends a picture runs into the time bound and its
// message. Both at once, each in its own directory, both directories removed.
TEST(RtspSnapshot, StreamEndingOrStalledBeforeItSettles) {
  RtspTestServer server;
  ASSERT_TRUE(server.ready());
  std::uint64_t first = RTSP_RUN_COUNTER.load();
  auto ending = std::async(std::launch::async, [&] {
    return test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), server.url("/short")));
  });
  auto stalled = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), server.url("/stalled")));
  auto ended = ending.get();
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(picture_number(*ended), 1);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("no frame arrived from " + server.url("/stalled") + " within 6s: "))
      << stalled.error();
  EXPECT_FALSE(fs::exists(run_dir(first)));
  EXPECT_FALSE(fs::exists(run_dir(first + 1)));
}

// Two simultaneous requests for one registered RTSP camera: each run has its
// own numbered directory, both yield the newest picture, both directories go.
TEST(RtspSnapshot, FramesFromARealServerThroughTheRegistry) {
  RtspTestServer server;
  ASSERT_TRUE(server.ready());
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  auto app = std::make_shared<App>(std::make_shared<Runtime>());
  // "!", "=" and quotes in the query: still the one location value.
  ASSERT_TRUE(add_source(*app, "door", server.url("/test?a=b!c=\"q\"")));

  std::uint64_t first = RTSP_RUN_COUNTER.load();
  std::expected<api::Response, api::ApiError> results[2];
  std::thread runs[2];
  for (int i = 0; i < 2; ++i) runs[i] = std::thread([&, i] { results[i] = test::run_sync(api::source_frame(app, "net:door")); });
  bool seen[2] = {false, false};
  for (int tries = 0; tries < 300 && !(seen[0] && seen[1]); ++tries) {
    for (int i = 0; i < 2; ++i) seen[i] = seen[i] || fs::exists(run_dir(first + i));
    std::this_thread::sleep_for(10ms);
  }
  for (auto& t : runs) t.join();
  EXPECT_TRUE(seen[0] && seen[1]);
  for (auto& result : results) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->header("content-type"), "image/jpeg");
    EXPECT_GT(result->payload().size(), 1000u);
    EXPECT_TRUE(result->payload().starts_with("\xFF\xD8"));
  }
  EXPECT_EQ(RTSP_RUN_COUNTER.load(), first + 2);
  EXPECT_FALSE(fs::exists(run_dir(first)));
  EXPECT_FALSE(fs::exists(run_dir(first + 1)));
}

// Cameras that send files as cameras and photo tools write them (RTP carries
// baseline JPEG only, so no progressive one), all at once: the launcher
// decodes and encodes again, and each frame decodes to the picture's size in
// whole 8-pixel blocks, the unit in which RTP sends sizes.
TEST(RtspSnapshot, FilesOfOtherProgramsComeBackDecodable) {
  test::TempDir files;
  std::vector<const test::JpegForm*> sent;
  for (const auto& form : test::jpeg_forms()) {
    if (form.name == "progressive") continue;
    std::ofstream(files.path() / ("form" + std::to_string(sent.size()) + ".jpg"), std::ios::binary) << form.bytes;
    sent.push_back(&form);
  }
  test::ScopedEnv served("GLIMMET_RTSP_FILES", files.path().c_str());
  RtspTestServer server;
  ASSERT_TRUE(server.ready());
  std::vector<Result<std::string>> frames(sent.size(), fail("not run"));
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < sent.size(); ++i)
    runs.emplace_back([&, i] {
      frames[i] = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), server.url("/files/form" + std::to_string(i))));
    });
  for (auto& run : runs) run.join();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(frames[i]) << sent[i]->name << ": " << frames[i].error();
    auto image = test::decode_jpeg(*frames[i]);
    EXPECT_TRUE(image.ok) << sent[i]->name << ": " << image.error;
    EXPECT_EQ(image.width, (test::JpegForm::WIDTH + 7) / 8 * 8) << sent[i]->name;
    EXPECT_EQ(image.height, (test::JpegForm::HEIGHT + 7) / 8 * 8) << sent[i]->name;
  }
}

// A camera that needs Basic authentication: the user information of the URL
// (percent-decoded by rtspsrc) opens it; a wrong password is refused, and the
// message shows the URL and the launcher's complaint without the password.
TEST(RtspSnapshot, CredentialsInTheUrl) {
  {
    // The same URL form serves a camera that asks for Digest.
    RtspTestServer digest("cam:p@ss w", "digest");
    ASSERT_TRUE(digest.ready());
    auto frame = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), digest.url("/test", "cam:p%40ss%20w@")));
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_TRUE(frame->starts_with("\xFF\xD8"));
  }
  RtspTestServer server("cam:p@ss w");
  ASSERT_TRUE(server.ready());
  auto frame = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), server.url("/test", "cam:p%40ss%20w@")));
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_TRUE(frame->starts_with("\xFF\xD8"));

  auto refused = test::run_sync(rtsp_snapshot(glimmet::test::blocking_pool(), server.url("/test", "cam:wr0ng-secret@")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("no frame arrived from " + server.url("/test", "cam:***@") + " within 6s: "))
      << refused.error();
  EXPECT_NE(refused.error().find("Unauthorized"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("wr0ng-secret"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace glimmet::net_cam
