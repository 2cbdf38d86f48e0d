#pragma once
// Device ids: the one naming system for every frame source. Classified on the
// raw bytes, case-sensitively, first rule wins.
#include <string>
#include <string_view>

namespace glimmet {

enum class DeviceKind { Screen, Live, Network, Camera };

inline DeviceKind classify_device(std::string_view id) {
  if (id == "screen") return DeviceKind::Screen;
  if (id.starts_with("live:")) return DeviceKind::Live;
  if (id.starts_with("net:")) return DeviceKind::Network;
  return DeviceKind::Camera;
}

// The name after "live:" or "net:".
inline std::string source_name_of(std::string_view id) {
  if (id.starts_with("live:")) return std::string(id.substr(5));
  if (id.starts_with("net:")) return std::string(id.substr(4));
  return std::string(id);
}

}  // namespace glimmet
