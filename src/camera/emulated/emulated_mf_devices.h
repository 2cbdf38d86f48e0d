#pragma once
// Emulated cameras behind the Media Foundation device seam: the Media
// Foundation layer and everything above it run unchanged on them, in tests
// and with --demo-camera on Windows. The cameras themselves are
// EmulatedDevices (emulated_device.h), the same as behind the V4L2 seam.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/emulated/emulated_device.h"
#include "camera/media_foundation/mf_devices.h"

namespace glimmet::camera {

// Camera i is listed with its card as the friendly name and a USB-style
// symbolic link naming its serial.
class EmulatedMfDevices final : public MfDevices,
                                public EmulatedCameraSet,
                                public std::enable_shared_from_this<EmulatedMfDevices> {
 public:
  explicit EmulatedMfDevices(std::vector<EmulatedCameraConfig> cameras);

  // Devices open across all cameras.
  int open_handles() override;

  Result<std::vector<MfDeviceInfo>> enumerate() override;
  Result<std::unique_ptr<MfDevice>> open(const std::string& symbolic_link) override;

  // The symbolic link camera i is listed with.
  std::string symbolic_link(std::size_t camera) const;

  // Another program takes camera i over, as a higher-priority capture does:
  // the reader streaming from it fails from its next read on.
  void preempt(std::size_t camera);

 private:
  class Device;
  std::vector<const Device*> readers_;  // per camera: the device whose reader streams from it
  std::set<const Device*> preempted_;   // readers another program took their camera from
  int open_ = 0;
};

}  // namespace glimmet::camera
