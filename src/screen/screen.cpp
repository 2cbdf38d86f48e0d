#include "screen/screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "base/text.h"
#include "screen/gst_pipeline.h"
#include "screen/portal.h"
#include "screen/x11_grab.h"

namespace glimmet::screen {
namespace {

using namespace std::chrono_literals;

constexpr int RECORD_FPS = 15;
// How long the encoder may take to write out its backlog after the last frame.
constexpr auto RECORD_DRAIN = 30s;

std::optional<std::string> x11_display() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  return display;
}

// The encoder and muxer of `format`: VP8 in WebM; H.264 in MP4 from x264enc
// when it is there, else openh264enc.
Result<std::string> encoder_chain(VideoFormat format) {
  if (format == VideoFormat::Webm) {
    if (auto ok = require_elements({"vp8enc", "webmmux"}, "gstreamer1.0-plugins-good"); !ok) return fail(ok.error());
    return std::string("vp8enc deadline=1 cpu-used=8 threads=2 target-bitrate=2000000 keyframe-max-dist=60 ! webmmux");
  }
  if (auto ok = require_elements({"h264parse", "mp4mux"}, "gstreamer1.0-plugins-bad and gstreamer1.0-plugins-good"); !ok)
    return fail(ok.error());
  if (has_element("x264enc"))
    return std::string("x264enc tune=zerolatency speed-preset=veryfast ! video/x-h264,profile=high ! h264parse ! mp4mux");
  if (has_element("openh264enc")) return std::string("openh264enc ! h264parse ! mp4mux");
  return fail(
      "mp4 needs an H.264 encoder and none is installed (x264enc from gstreamer1.0-plugins-ugly, or openh264enc from "
      "gstreamer1.0-plugins-bad); install one, or ask for webm");
}

// A file only this process can reach, with no name: gone when its descriptor is closed.
struct AnonymousFile {
  int fd = -1;
  AnonymousFile() {
    std::error_code ignored;
    auto dir = std::filesystem::temp_directory_path(ignored);
    fd = ::open(dir.empty() ? "/tmp" : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  ~AnonymousFile() {
    if (fd >= 0) ::close(fd);
  }
  Result<std::string> read_all() const {
    std::string bytes;
    char chunk[65536];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
      if (n < 0) return fail("could not read the recording back");
      if (n == 0) return bytes;
      bytes.append(chunk, std::size_t(n));
      at += n;
    }
  }
};

struct OwnedFd {
  int fd;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<ScreenPath> screen_path() {
  if (portal_available()) return ScreenPath::Portal;
  if (x11_display()) return ScreenPath::X11;
  return std::nullopt;
}

std::string_view path_note(ScreenPath path) {
  return path == ScreenPath::Portal ? "captured through the desktop's screen-capture portal (PipeWire)"
                                    : "captured from the X display";
}

Result<ScreenGrab> screen_grab(const std::optional<std::string>& restore_token) {
  auto path = screen_path();
  if (!path) return fail(std::string(UNSUPPORTED_SCREEN));
  Result<RgbImage> image = fail("");
  std::optional<std::string> new_token;
  if (*path == ScreenPath::Portal) {
    auto still = portal_still(restore_token);
    if (!still) return fail(still.error());
    image = std::move(still->image);
    new_token = std::move(still->restore_token);
  } else {
    image = x11_grab_root(*x11_display());
    if (!image) return fail(image.error());
  }
  return ScreenGrab{std::move(*image), std::move(new_token)};
}

Result<Recording> screen_record(const std::optional<std::string>& restore_token, std::uint32_t secs,
                                VideoFormat format) {
  auto path = screen_path();
  if (!path) return fail(std::string(UNSUPPORTED_SCREEN));
  auto encoder = encoder_chain(format);
  if (!encoder) return fail(encoder.error());
  AnonymousFile file;
  if (file.fd < 0) return fail("could not create a temporary file for the recording");

  std::string source;
  Recording recording;
  OwnedFd stream_fd{-1};
  std::shared_ptr<void> session;
  std::string rate = " ! videorate ! video/x-raw,framerate=" + std::to_string(RECORD_FPS) + "/1";
  if (*path == ScreenPath::Portal) {
    if (auto ok = require_elements({"pipewiresrc"}, "gstreamer1.0-pipewire"); !ok) return fail(ok.error());
    auto stream = portal_stream(restore_token);
    if (!stream) return fail(stream.error());
    stream_fd.fd = stream->fd;
    session = std::move(stream->session);
    recording.restore_token = std::move(stream->restore_token);
    source = "pipewiresrc fd=" + std::to_string(stream->fd) + " path=" + std::to_string(stream->node) +
             " always-copy=true do-timestamp=true" + rate;
  } else {
    if (auto ok = require_elements({"ximagesrc"}, "gstreamer1.0-plugins-good"); !ok) return fail(ok.error());
    // The display name is quoted for the pipeline parser.
    source = "ximagesrc display-name=\"" + *x11_display() + "\" use-damage=false show-pointer=true ! video/x-raw,framerate=" +
             std::to_string(RECORD_FPS) + "/1";
  }
  std::string description =
      source + " ! videoconvert ! queue ! " + *encoder + " ! fdsink fd=" + std::to_string(file.fd) + " sync=false";
  auto pipeline = Pipeline::launch(description);
  if (!pipeline) return fail(pipeline.error());
  if (auto playing = (*pipeline)->play(); !playing) return fail(playing.error());
  if (auto done = (*pipeline)->run_then_finish(std::chrono::seconds(secs), RECORD_DRAIN); !done)
    return fail(done.error());
  pipeline->reset();
  auto bytes = file.read_all();
  if (!bytes) return fail(bytes.error());
  if (bytes->empty()) return fail("the recording came out empty; check that the screen is still shared, then ask again");
  recording.bytes = std::move(*bytes);
  recording.content_type = format == VideoFormat::Webm ? "video/webm" : "video/mp4";
  return recording;
}

}  // namespace glimmet::screen
