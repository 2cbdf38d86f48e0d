#include "camera/v4l2/device_io.h"

#include <fcntl.h>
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

}  // namespace glimmet::camera
