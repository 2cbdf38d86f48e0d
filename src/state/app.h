#pragma once
// The one shared application state. Exactly one exists, built by `run` and
// shared through `AppHandle` with the window shell, the control plane and every
// handler. Each member has its own lock, held only to copy, swap or change it.
#include <memory>

#include "base/guarded.h"
#include "state/settings.h"
#include "live/live_store.h"

namespace glimmet {

namespace connect {
struct PairingSession;  // the open phone-pairing session (connect subsystem)
}

struct App {
  Guarded<Settings> settings;
  // The pairing slot: the one open pairing session, or none.
  Guarded<std::shared_ptr<connect::PairingSession>> pairing;
  Guarded<Store> store;
  live::LiveTable live;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace glimmet
