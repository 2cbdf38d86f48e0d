#pragma once
// What a frame answer says about its picture besides the bytes: which device
// it came from, when it was taken and how. The control plane sends them as
// X-Glimmet-* headers of a frame answer; clients read them back from there.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace glimmet::client {

inline constexpr const char* DEVICE_HEADER = "X-Glimmet-Device";
inline constexpr const char* KIND_HEADER = "X-Glimmet-Kind";
inline constexpr const char* CAPTURED_AT_HEADER = "X-Glimmet-Captured-At";
inline constexpr const char* AGE_HEADER = "X-Glimmet-Age-Ms";
inline constexpr const char* MODE_HEADER = "X-Glimmet-Mode";
inline constexpr const char* FOCUS_HEADER = "X-Glimmet-Focus";
// A look's answer: what it did about the focus, as compact ASCII JSON.
inline constexpr const char* LOOK_HEADER = "X-Glimmet-Look";
// For the cross-origin policy: the headers a page may read.
inline constexpr const char* FACT_HEADERS =
    "X-Glimmet-Device, X-Glimmet-Kind, X-Glimmet-Captured-At, X-Glimmet-Age-Ms, X-Glimmet-Mode, X-Glimmet-Focus, "
    "X-Glimmet-Look";

struct FrameFacts {
  std::string device;       // the resolved device id
  std::string kind;         // camera, network, live, screen
  std::string captured_at;  // RFC 3339 UTC with milliseconds; empty when unknown
  std::optional<std::int64_t> age_ms;  // live frames: how long ago the phone sent it
  std::string mode;         // webcams: "1280x720 MJPEG 30fps"
  std::string focus;        // webcams with a focus control: its position
};

// The text as a header value: control bytes and bytes outside ASCII as %XX.
std::string header_safe(std::string_view text);

// "2026-12-14T10:00:00.123Z".
std::string rfc3339_ms(std::chrono::system_clock::time_point when);

// The facts as headers (only those known) and back from headers (names
// compared without regard to case; others ignored).
std::vector<std::pair<std::string, std::string>> fact_headers(const FrameFacts& facts);
void read_fact_header(FrameFacts& facts, std::string_view name, std::string_view value);

// {"device": ..., "kind": ..., "capturedAt": ..., "ageMs": ..., "mode": ..., "focus": ...}, known members only.
nlohmann::json to_json(const FrameFacts& facts);

// "camera, 1280x720 MJPEG 30fps, focus 250, captured 2026-...Z" for a tool's
// or a person's line; a live frame older than a second says its age.
std::string facts_text(const FrameFacts& facts);

// A JPEG and what the answer said about it.
struct FrameReply {
  std::string jpeg;
  FrameFacts facts;
};

}  // namespace glimmet::client
