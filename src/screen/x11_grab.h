#pragma once
// The X11 path: the root window of an X display, read with MIT-SHM when the
// server shares memory with us, else with XGetImage. libX11 and libXext are
// loaded on the first grab, so that processes that never grab do not load them.
#include <string>

#include "base/result.h"
#include "screen/image.h"

namespace glimmet::screen {

// The whole root window of `display_name` (a DISPLAY value) as RGB. Blocking:
// one X connection per call, opened and closed here.
Result<RgbImage> x11_grab_root(const std::string& display_name);

}  // namespace glimmet::screen
