#include "camera/focus_memory.h"

#include "camera/camera_service.h"

namespace glimmet::camera {
namespace {

// A position's key is its digits; an identifier's cannot be mistaken for one.
std::string key_of(const std::string& camera_id) {
  CameraRef ref = camera_ref(camera_id);
  if (const auto* position = std::get_if<std::uint32_t>(&ref.value)) return std::to_string(*position);
  return "id " + std::get<std::string>(ref.value);
}

}  // namespace

const FrameReference* SweptFocus::reference(std::uint32_t width, std::uint32_t height) const {
  for (const auto& r : references)
    if (r.width == width && r.height == height) return &r;
  return nullptr;
}

std::uint64_t FocusMemory::remember(const std::string& camera_id, std::int64_t position, double peak) {
  return state_.with([&](State& s) {
    s.cameras[key_of(camera_id)] = SweptFocus{++s.sweeps, position, peak, false, {}};
    return s.sweeps;
  });
}

void FocusMemory::forget(const std::string& camera_id) {
  state_.with([&](State& s) { s.cameras.erase(key_of(camera_id)); });
}

void FocusMemory::note_lens_moved(const std::string& camera_id) {
  state_.with([&](State& s) {
    if (auto found = s.cameras.find(key_of(camera_id)); found != s.cameras.end()) found->second.lens_moved = true;
  });
}

std::optional<SweptFocus> FocusMemory::recall(const std::string& camera_id) const {
  return state_.with([&](const State& s) -> std::optional<SweptFocus> {
    auto found = s.cameras.find(key_of(camera_id));
    if (found == s.cameras.end()) return std::nullopt;
    return found->second;
  });
}

void FocusMemory::add_reference(const std::string& camera_id, std::uint64_t sweep, FrameReference reference) {
  state_.with([&](State& s) {
    auto found = s.cameras.find(key_of(camera_id));
    if (found == s.cameras.end() || found->second.sweep != sweep) return;
    if (!found->second.reference(reference.width, reference.height)) found->second.references.push_back(reference);
  });
}

}  // namespace glimmet::camera
