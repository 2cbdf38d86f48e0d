// What every system shares of screen recording: the request's checks and the
// one-at-a-time slot.
#include <atomic>

#include "base/text.h"
#include "screen/screen.h"

namespace glimmet::screen {
namespace {

std::atomic<bool> recording_held{false};

}  // namespace

Result<VideoFormat> video_format(const std::optional<std::string>& format) {
  std::string lower = unicode_lower(format.value_or("webm"));
  if (lower.empty() || lower == "webm") return VideoFormat::Webm;
  if (lower == "mp4") return VideoFormat::Mp4;
  return fail("unknown video format '" + lower + "' (use webm or mp4)");
}

Result<std::uint32_t> record_secs(std::optional<std::uint32_t> secs) {
  std::uint32_t value = secs.value_or(DEFAULT_RECORD_SECS);
  if (value < 1 || value > MAX_RECORD_SECS)
    return fail("secs must be between 1 and " + std::to_string(MAX_RECORD_SECS) + " (got " + std::to_string(value) +
                "); record longer stretches as several recordings");
  return value;
}

std::optional<RecordingSlot> RecordingSlot::take() {
  bool expected = false;
  if (!recording_held.compare_exchange_strong(expected, true)) return std::nullopt;
  return RecordingSlot();
}

RecordingSlot::~RecordingSlot() {
  if (held_) recording_held.store(false);
}

}  // namespace glimmet::screen
