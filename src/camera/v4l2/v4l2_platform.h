#pragma once
// The camera platform over Video4Linux2: capture nodes under /dev, memory-mapped
// streaming, and the V4L2 controls behind each Property. The kernel is reached
// only through a DeviceIo.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "camera/camera_platform.h"
#include "camera/v4l2/device_io.h"

namespace glimmet::camera {

class V4l2Platform final : public CameraPlatform {
 public:
  // `grab_timeout`: how long a grab waits for a frame before it gives up, so
  // a stalled camera cannot hold the camera lock forever.
  explicit V4l2Platform(std::shared_ptr<DeviceIo> io,
                        std::chrono::milliseconds grab_timeout = std::chrono::seconds(5));

  Result<std::vector<CameraInfo>> enumerate() override;
  Result<std::unique_ptr<PlatformCamera>> open(const CameraRef& ref) override;
  Result<std::vector<Mode>> list_modes(PlatformCamera& camera) override;
  Status set_mode(PlatformCamera& camera, const Mode& mode) override;
  Status start(PlatformCamera& camera) override;
  Result<Frame> grab(PlatformCamera& camera) override;
  Result<ControlDescription> read_control(PlatformCamera& camera, const ControlAddress& control) override;
  Status set_control(PlatformCamera& camera, const ControlAddress& control, std::int64_t value) override;
  Status stop(PlatformCamera& camera) override;
  void close(PlatformCamera& camera) override;
  // Another program opened the camera's node since this asked first (its own
  // opens, counted here, aside).
  bool wanted_elsewhere(PlatformCamera& camera) override;

 private:
  struct Node {
    std::string path;
    std::string card, driver, bus;
  };
  // The capture nodes, ordered by node number.
  std::vector<Node> capture_nodes();
  // io_->open, counted: the opens of this process, told apart from others'.
  int open_node(const std::string& path, int flags);
  std::uint64_t own_opens(const std::string& path);

  std::shared_ptr<DeviceIo> io_;
  std::chrono::milliseconds grab_timeout_;
  std::mutex own_opens_mutex_;
  std::map<std::string, std::uint64_t> own_opens_;
};

// The V4L2 control id behind a property.
std::uint32_t v4l2_control_id(Property property);

}  // namespace glimmet::camera
