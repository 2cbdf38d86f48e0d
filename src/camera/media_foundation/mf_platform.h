#pragma once
// The camera platform over Media Foundation: capture devices in the system's
// order, their native MJPG / YUY2 / NV12 types as modes, a source reader for
// frames, and the camera-control and video-proc-amp properties behind each
// Property. Windows is reached only through an MfDevices.
#include <chrono>
#include <memory>

#include "camera/camera_platform.h"
#include "camera/media_foundation/mf_devices.h"

namespace glimmet::camera {

class MfPlatform final : public CameraPlatform {
 public:
  // `grab_timeout`: how long a grab waits for a sample before it gives up, so
  // a stalled camera cannot hold the camera lock forever.
  explicit MfPlatform(std::shared_ptr<MfDevices> devices,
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
  // Cameras that Windows' privacy setting keeps from desktop apps.
  std::optional<std::string> blocked_note(std::string_view open_error) override;
  // The privacy setting, or the other program holding the camera.
  std::optional<std::string> advice(std::string_view error) override;

 private:
  std::shared_ptr<MfDevices> devices_;
  std::chrono::milliseconds grab_timeout_;
};

// The interface and property id behind a property. FocusAuto has none of its
// own: it is the automatic flag of the focus property.
struct MfPropertyAddress {
  MfPropertySet set;
  long id;
};
MfPropertyAddress mf_property_address(Property property);

// The words that tell the user what to do about an error of the device seam,
// appended to it: the privacy setting for access denied, the other program
// for a camera in use or taken over; other errors unchanged.
std::string explained(std::string error);

}  // namespace glimmet::camera
