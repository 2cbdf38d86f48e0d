#pragma once
// What the camera service remembers of each camera's last focus sweep, so
// that a later look can tell whether the lens still stands where the sweep
// left it and the picture is still about as sharp as it was then. Built with
// the service; nothing of it is saved.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.h"

namespace glimmet::camera {

// The sharpness of a frame of one size (a frame answer's JPEG, scored by
// jpeg_sharpness), taken with the lens where the sweep left it.
struct FrameReference {
  std::uint32_t width = 0, height = 0;  // the JPEG's own size
  double sharpness = 0;
};

struct SweptFocus {
  std::uint64_t sweep = 0;    // which sweep: numbers grow with every sweep remembered
  std::int64_t position = 0;  // where the sweep left the lens
  double peak = 0;            // the sweep's best sharpness, measured in the sweep's own mode
  bool lens_moved = false;    // Focus or FocusAuto has been set through the service since
  std::vector<FrameReference> references;  // at most one per size

  const FrameReference* reference(std::uint32_t width, std::uint32_t height) const;
};

// Keyed by camera: "0" and "+0" name the same one (camera_ref). Its lock is
// its own, held only to copy or change an entry, and a leaf: the sweep and the
// controls take it while they hold the camera lock (so that what they record
// matches the lens), and nothing is locked while it is held.
class FocusMemory {
 public:
  // Replaces what was known of the camera; the new entry's number.
  std::uint64_t remember(const std::string& camera_id, std::int64_t position, double peak);
  void forget(const std::string& camera_id);
  // Focus or FocusAuto was set: the lens may no longer be where the sweep left it.
  void note_lens_moved(const std::string& camera_id);
  std::optional<SweptFocus> recall(const std::string& camera_id) const;
  // Adds a reference to sweep number `sweep`; nothing when that sweep has
  // been forgotten or replaced since, or its size already has one.
  void add_reference(const std::string& camera_id, std::uint64_t sweep, FrameReference reference);

 private:
  struct State {
    std::uint64_t sweeps = 0;
    std::map<std::string, SweptFocus> cameras;
  };
  Guarded<State> state_;
};

}  // namespace glimmet::camera
