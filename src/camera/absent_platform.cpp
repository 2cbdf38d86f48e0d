// The camera platform of a build without a capture layer for its system: it
// lists no camera, and opening one says why.
#include "camera/system_platform.h"

namespace glimmet::camera {
namespace {

constexpr const char* NO_CAPTURE = "camera capture is not available on Windows yet";

class AbsentPlatform final : public CameraPlatform {
 public:
  Result<std::vector<CameraInfo>> enumerate() override { return std::vector<CameraInfo>{}; }
  Result<std::unique_ptr<PlatformCamera>> open(const CameraRef&) override { return fail(NO_CAPTURE); }
  // Nothing below is reached: no camera is ever opened.
  Result<std::vector<Mode>> list_modes(PlatformCamera&) override { return fail(NO_CAPTURE); }
  Status set_mode(PlatformCamera&, const Mode&) override { return fail(NO_CAPTURE); }
  Status start(PlatformCamera&) override { return fail(NO_CAPTURE); }
  Result<Frame> grab(PlatformCamera&) override { return fail(NO_CAPTURE); }
  Result<ControlDescription> read_control(PlatformCamera&, const ControlAddress&) override { return fail(NO_CAPTURE); }
  Status set_control(PlatformCamera&, const ControlAddress&, std::int64_t) override { return fail(NO_CAPTURE); }
  Status stop(PlatformCamera&) override { return {}; }
  void close(PlatformCamera&) override {}
};

}  // namespace

std::shared_ptr<CameraPlatform> system_camera_platform() { return std::make_shared<AbsentPlatform>(); }
std::shared_ptr<CameraPlatform> demo_camera_platform() { return std::make_shared<AbsentPlatform>(); }

}  // namespace glimmet::camera
