#include "base/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace glimmet {
namespace {

// The children not yet reaped. Spawning, reaping and the exit path's kill all
// happen under the one lock, so a group is never signalled after its leader
// was reaped (its id could by then belong to someone else).
struct Children {
  std::mutex lock;
  std::set<pid_t> running;
  bool closing = false;
};

Children& children() {
  static Children* all = new Children;  // never destroyed: the exit path may run during static destruction
  return *all;
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
};

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

Result<SpawnedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int why = errno;
    close_quietly(out[0]), close_quietly(out[1]);
    return fail(std::strerror(why));
  }

  // Standard input reads nothing, the two outputs are the pipes' write ends,
  // and every other descriptor is closed, whether or not it was opened
  // close-on-exec (a library's, or one opened by another thread right now).
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);

  // A process group of its own (so that one kill reaches its children too),
  // no inherited signal mask, and default handling of the signals that
  // command-line tools rely on.
  Attributes attributes;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes.attr, &none);
  posix_spawnattr_setsigdefault(&attributes.attr, &defaults);
  posix_spawnattr_setpgroup(&attributes.attr, 0);
  posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = 0;
  {
    auto& all = children();
    std::lock_guard hold(all.lock);
    if (all.closing) {
      rc = ESHUTDOWN;
    } else {
      rc = posix_spawnp(&pid, program.c_str(), &files.actions, &attributes.attr, argv.data(), environ);
      if (rc == 0) all.running.insert(pid);
    }
  }
  // Only the child keeps the write ends, so end of file means it closed them.
  close_quietly(out[1]);
  close_quietly(err[1]);
  if (rc != 0) {
    close_quietly(out[0]);
    close_quietly(err[0]);
    return fail(std::strerror(rc));
  }
  return SpawnedChild{pid, out[0], err[0]};
}

std::optional<std::filesystem::path> find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path || program.empty() || program.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry is the current directory, as execvp reads it.
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

ChildState poll_child(ChildId id, int* exit_status) {
  auto& all = children();
  std::lock_guard hold(all.lock);
  pid_t pid = static_cast<pid_t>(id);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) return ChildState::running;
    if (done < 0 && errno == EINTR) continue;
    all.running.erase(pid);
    if (done != pid) return ChildState::lost;
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ChildState::ended;
  }
}

void kill_child_group(ChildId id) {
  auto& all = children();
  std::lock_guard hold(all.lock);
  pid_t pid = static_cast<pid_t>(id);
  if (all.running.contains(pid)) ::kill(-pid, SIGKILL);
}

void interrupt_child(ChildId id) {
  auto& all = children();
  std::lock_guard hold(all.lock);
  pid_t pid = static_cast<pid_t>(id);
  if (all.running.contains(pid)) ::kill(pid, SIGINT);
}

void end_all_children() {
  auto& all = children();
  std::lock_guard hold(all.lock);
  all.closing = true;
  for (pid_t pid : all.running) ::kill(-pid, SIGKILL);
  // A killed process ends at once; waiting for the leaders (at most a second)
  // means their files are no longer being written when the caller cleans up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!all.running.empty() && std::chrono::steady_clock::now() < deadline) {
    for (auto it = all.running.begin(); it != all.running.end();) {
      pid_t done = ::waitpid(*it, nullptr, WNOHANG);
      it = (done == 0) ? std::next(it) : all.running.erase(it);
    }
    if (!all.running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace glimmet
