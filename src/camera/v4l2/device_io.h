#pragma once
// The one place the V4L2 layer reaches the kernel: open, close, ioctl, mmap,
// munmap and poll on device nodes, plus the listing of the nodes themselves.
// KernelDeviceIo passes them to the system; the emulated camera answers them
// in-process, so the V4L2 layer above runs unchanged against either.
// Calls follow the system's conventions: -1 (or MAP_FAILED) with errno set.
#include <poll.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace glimmet::camera {

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;

  // The video device nodes ("/dev/video3", ...), in any order.
  virtual std::vector<std::string> video_nodes() = 0;
  // Stable names of the nodes: (name, the node it leads to), such as
  // ("usb-Maker_Cam_1234-video-index0", "/dev/video0").
  virtual std::vector<std::pair<std::string, std::string>> stable_names() = 0;

  virtual int open(const std::string& path, int flags) = 0;
  virtual int close(int fd) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(std::size_t length, int prot, int flags, int fd, long offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
};

// The real kernel.
class KernelDeviceIo final : public DeviceIo {
 public:
  std::vector<std::string> video_nodes() override;
  std::vector<std::pair<std::string, std::string>> stable_names() override;
  int open(const std::string& path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(std::size_t length, int prot, int flags, int fd, long offset) override;
  int munmap(void* address, std::size_t length) override;
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override;
};

}  // namespace glimmet::camera
