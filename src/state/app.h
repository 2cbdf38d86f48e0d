#pragma once
// The one shared application state. Exactly one exists, built by `run` and
// shared through `AppHandle` with the window shell, the control plane and every
// handler. Each member has its own lock, held only to copy, swap or change it.
#include <memory>

#include "base/guarded.h"
#include "base/runtime.h"
#include "camera/camera_service.h"
#include "state/settings.h"
#include "live/live_store.h"

namespace glimmet {

namespace connect {
struct PairingSession;  // the open phone-pairing session (connect subsystem)
}

struct App {
  // Built by `run` (or a test) and handed in; every job of this App runs on it.
  explicit App(std::shared_ptr<Runtime> runtime) : runtime(std::move(runtime)) {}

  std::shared_ptr<Runtime> runtime;
  Guarded<Settings> settings;
  // The pairing slot: the one open pairing session, or none.
  Guarded<std::shared_ptr<connect::PairingSession>> pairing;
  Guarded<Store> store;
  live::LiveTable live;
  // The webcams, through the one camera service of this App. Chosen by `run`
  // (or a test) before anything serves and never replaced after.
  std::shared_ptr<camera::CameraService> cameras = camera::system_cameras();
};

using AppHandle = std::shared_ptr<App>;

}  // namespace glimmet
