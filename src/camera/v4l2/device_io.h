#pragma once
// The one place the V4L2 layer reaches the kernel: open, close, ioctl, mmap,
// munmap and poll on device nodes, plus the listing of the nodes themselves.
// KernelDeviceIo passes them to the system; the emulated camera answers them
// in-process, so the V4L2 layer above runs unchanged against either.
// Calls follow the system's conventions: -1 (or MAP_FAILED) with errno set.
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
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

  // Counts the opens of a node by any program, this one included, from now
  // on, so that a caller holding a camera can learn that another program
  // reached for it. False when the system cannot count them.
  virtual bool watch_opens(const std::string& path) {
    (void)path;
    return false;
  }
  // Opens of a watched node counted so far (a node that went away counts as
  // opened); 0 for a node not watched. Opens that follow one another before
  // any of them is counted may count as one.
  virtual std::uint64_t opens_seen(const std::string& path) {
    (void)path;
    return 0;
  }
  virtual void unwatch_opens(const std::string& path) { (void)path; }
};

// The real kernel. Opens are counted with inotify (IN_OPEN on the node),
// which folds an event into the one before it while neither has been read.
class KernelDeviceIo final : public DeviceIo {
 public:
  KernelDeviceIo() = default;
  ~KernelDeviceIo() override;
  KernelDeviceIo(const KernelDeviceIo&) = delete;
  KernelDeviceIo& operator=(const KernelDeviceIo&) = delete;

  std::vector<std::string> video_nodes() override;
  std::vector<std::pair<std::string, std::string>> stable_names() override;
  int open(const std::string& path, int flags) override;
  int close(int fd) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(std::size_t length, int prot, int flags, int fd, long offset) override;
  int munmap(void* address, std::size_t length) override;
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override;
  bool watch_opens(const std::string& path) override;
  std::uint64_t opens_seen(const std::string& path) override;
  void unwatch_opens(const std::string& path) override;

 private:
  // Reads what inotify has queued into the counts. Under watch_mutex_.
  void read_events();

  std::mutex watch_mutex_;
  int inotify_ = -1;
  struct Watch {
    int descriptor;
    std::uint64_t opens;
  };
  std::map<std::string, Watch> watches_;
};

}  // namespace glimmet::camera
