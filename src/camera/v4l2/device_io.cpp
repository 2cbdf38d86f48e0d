#include "camera/v4l2/device_io.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace glimmet::camera {

namespace fs = std::filesystem;

std::vector<std::string> KernelDeviceIo::video_nodes() {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("video") && name.size() > 5) nodes.push_back(it->path().string());
  }
  return nodes;
}

std::vector<std::pair<std::string, std::string>> KernelDeviceIo::stable_names() {
  std::vector<std::pair<std::string, std::string>> names;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/v4l/by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code target_ec;
    fs::path target = fs::canonical(it->path(), target_ec);
    if (!target_ec) names.emplace_back(it->path().filename().string(), target.string());
  }
  return names;
}

// Device files are close-on-exec: a child must never hold a camera open.
int KernelDeviceIo::open(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC); }

int KernelDeviceIo::close(int fd) { return ::close(fd); }

int KernelDeviceIo::ioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ::ioctl(fd, request, arg);
  } while (result == -1 && errno == EINTR);
  return result;
}

void* KernelDeviceIo::mmap(std::size_t length, int prot, int flags, int fd, long offset) {
  return ::mmap(nullptr, length, prot, flags, fd, offset);
}

int KernelDeviceIo::munmap(void* address, std::size_t length) { return ::munmap(address, length); }

int KernelDeviceIo::poll(pollfd* fds, nfds_t count, int timeout_ms) { return ::poll(fds, count, timeout_ms); }

KernelDeviceIo::~KernelDeviceIo() {
  if (inotify_ >= 0) ::close(inotify_);
}

bool KernelDeviceIo::watch_opens(const std::string& path) {
  std::lock_guard lock(watch_mutex_);
  if (inotify_ < 0) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return false;
  read_events();
  int descriptor = ::inotify_add_watch(inotify_, path.c_str(), IN_OPEN | IN_DELETE_SELF);
  if (descriptor < 0) return false;
  watches_[path] = Watch{descriptor, 0};
  return true;
}

std::uint64_t KernelDeviceIo::opens_seen(const std::string& path) {
  std::lock_guard lock(watch_mutex_);
  read_events();
  auto watch = watches_.find(path);
  return watch == watches_.end() ? 0 : watch->second.opens;
}

void KernelDeviceIo::unwatch_opens(const std::string& path) {
  std::lock_guard lock(watch_mutex_);
  auto watch = watches_.find(path);
  if (watch == watches_.end()) return;
  ::inotify_rm_watch(inotify_, watch->second.descriptor);
  watches_.erase(watch);
}

void KernelDeviceIo::read_events() {
  if (inotify_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      for (auto& [path, watch] : watches_) {
        // The queue overflowed: any node may have been opened. A node that
        // went away (unplugged) is as good as taken.
        bool counts = (event->mask & IN_Q_OVERFLOW) ||
                      (event->wd == watch.descriptor && (event->mask & (IN_OPEN | IN_DELETE_SELF | IN_IGNORED)));
        if (counts) ++watch.opens;
      }
    }
  }
}

}  // namespace glimmet::camera
