// Child processes on Windows: none are started yet (they arrive with the RTSP
// capture), so the exit path has none to end.
#include "base/spawn.h"

namespace glimmet {

void end_all_children() {}

}  // namespace glimmet
