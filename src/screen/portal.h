#pragma once
// The portal path: org.freedesktop.portal.ScreenCast on the session bus, one
// monitor shared with the cursor drawn in, kept shared (persist mode 2) with
// the restore token it hands back. Frames come from the PipeWire stream the
// portal opens, read by GStreamer's pipewiresrc in this process.
//
// One portal session stays open while stills are being asked for and is
// closed PORTAL_IDLE after the last use, so that a second still costs no new
// session and no new permission step.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "screen/image.h"

namespace glimmet::screen {

inline constexpr std::chrono::seconds PORTAL_IDLE{30};

// True when a ScreenCast portal answers on the session bus (checked at most
// every few seconds; an open session counts as an answer).
bool portal_available();

struct PortalStill {
  RgbImage image;
  // The restore token the portal handed back when this still opened a new
  // session; nothing when the session was already open or none was given.
  std::optional<std::string> restore_token;
};

// A still from the portal's stream. Blocking; may wait for the user to answer
// the desktop's permission dialog (at most PORTAL_ANSWER_TIMEOUT).
Result<PortalStill> portal_still(const std::optional<std::string>& restore_token);

struct PortalStream {
  int fd = -1;                  // a new PipeWire remote of its own, owned by the caller (close it)
  std::uint32_t node = 0;       // the stream's node on that remote
  std::optional<std::string> restore_token;  // as in PortalStill
  std::shared_ptr<void> session;  // keeps the portal session open while the stream is used
};

// The open session's stream for a second consumer (a recording).
Result<PortalStream> portal_stream(const std::optional<std::string>& restore_token);

}  // namespace glimmet::screen
