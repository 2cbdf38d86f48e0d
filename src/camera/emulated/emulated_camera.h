#pragma once
// Emulated UVC cameras behind the V4L2 device-I/O seam: the whole V4L2 layer
// and everything above it run unchanged on them, in tests and with
// --demo-camera. The cameras themselves are EmulatedDevices (emulated_device.h).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "camera/emulated/emulated_device.h"
#include "camera/v4l2/device_io.h"

namespace glimmet::camera {

// Camera i appears as /dev/video{2i}, with a UVC-style metadata node
// /dev/video{2i+1} that cannot capture.
class EmulatedCameras final : public DeviceIo, public EmulatedCameraSet {
 public:
  explicit EmulatedCameras(std::vector<EmulatedCameraConfig> cameras);
  ~EmulatedCameras() override;

  // Open file descriptors across all cameras.
  int open_handles() override;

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

  // Another program opens camera i's capture node (and, the camera being
  // ours, gets no further).
  void open_elsewhere(std::size_t camera);

  // The memory-mapped buffers of one camera.
  struct Buffers;

 private:
  std::vector<std::unique_ptr<Buffers>> buffers_;  // one per camera
  struct Open {
    std::size_t camera;
    bool metadata;
  };
  std::vector<std::pair<int, Open>> fds_;
  int next_fd_ = 100;
  // Opens of watched nodes as inotify reports them: an open while the one
  // before is still unread folds into it.
  struct Watch {
    std::uint64_t seen = 0;
    bool unread = false;
  };
  std::map<std::string, Watch> watched_;
  void note_open(const std::string& path);  // under mutex_

  Open* find(int fd);
};

}  // namespace glimmet::camera
