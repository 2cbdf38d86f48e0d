// look, snap and watch: a picture from the running Glimmet, written to a file
// or standard output, and a line that says what it is.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "base/os.h"
#include "base/text.h"
#include "cli/command_line.h"
#include "client/picture.h"
#include "client/run_to_end.h"
#include "image/jpeg_fit.h"
#include "image/jpeg_size.h"

namespace glimmet::cli {
namespace {

using client::FrameAsk;
using client::HttpBackend;
using client::Json;
using client::run_to_end;
using client::take_picture;
using image::jpeg_size;
using image::pixel_size_text;

// Writes a picture file: a regular file (or a new one) is replaced whole, so
// a failed write leaves the old file as it was; anything else (a device, a
// FIFO) is written in place. The system's words on failure.
Status write_output_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  auto type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found)
    return os::replace_file(path, bytes, os::FileMode::keep_or(0666));
  return os::write_in_place(path, bytes);
}

// "net:door" -> "look-net-door.jpg": a file name from any device id.
std::string look_file_name(const std::string& device) {
  std::string name = "look-";
  for (unsigned char ch : device) name += std::isalnum(ch) || ch == '-' || ch == '_' ? char(ch) : '-';
  return name + ".jpg";
}

// look --all: one frame of every device, each to its own file, one line each.
int look_all_command(Context& c) {
  std::string error;
  auto max_side = read_size(c.parsed, "--max-side", error);
  if (!error.empty()) {
    c.err << "glimmet: " << error << "\n";
    return 2;
  }
  if (c.parsed.value("--device") || c.parsed.value("--width") || c.parsed.value("--height")) {
    c.err << "glimmet: --all takes every device at its saved size; leave out --device, --width and --height\n";
    return 2;
  }
  if (c.parsed.flag("--refocus")) {
    c.err << "glimmet: --all takes every device as it is, without focusing; leave out --refocus\n";
    return 2;
  }
  std::filesystem::path dir = os::path_of_text(c.parsed.value("--out").value_or("."));
  HttpBackend backend(c.api.port());
  auto seen = run_to_end(client::look_all(backend));
  if (!seen) return failed(c.err, seen.error().message);
  if (seen->empty()) {
    c.err << "glimmet: no devices: no webcam is plugged in and no network camera is registered\n";
    return 1;
  }
  Json lines = Json::array();
  std::size_t pictures = 0;
  for (auto& one : *seen) {
    Json line{{"device", one.device}, {"kind", one.kind}};
    if (!one.frame) {
      line["error"] = one.frame.error().message;
      if (!c.parsed.flag("--json"))
        c.out << "-  device " << shown(one.device) << "  failed: " << shown(one.frame.error().message) << "\n";
      lines.push_back(std::move(line));
      continue;
    }
    std::string jpeg = std::move(one.frame->jpeg);
    if (max_side && *max_side > 0) {
      if (auto fitted = image::fit_jpeg(jpeg, image::FitLimits{*max_side, 0})) jpeg = std::move(fitted->jpeg);
    }
    std::filesystem::path file = dir / look_file_name(one.device);
    if (auto written = write_output_file(file, jpeg); !written)
      return failed(c.err, "could not write " + os::path_text(file) + ": " + written.error());
    ++pictures;
    line["file"] = os::path_text(file);
    line["bytes"] = jpeg.size();
    line["size"] = pixel_size_text(jpeg);
    line["frame"] = client::to_json(one.frame->facts);
    if (!c.parsed.flag("--json")) {
      c.out << os::path_text(file) << "  device " << shown(one.device) << "  " << pixel_size_text(jpeg) << "  "
            << jpeg.size() << " bytes";
      if (std::string facts = client::facts_text(one.frame->facts); !facts.empty()) c.out << "  " << shown(facts);
      c.out << "\n";
    }
    lines.push_back(std::move(line));
  }
  if (c.parsed.flag("--json")) c.out << Json{{"devices", lines}}.dump() << "\n";
  return pictures > 0 ? 0 : 1;
}

// Writes the JPEG to `path` ("-": standard output), checked through to the
// end. The stream the summary line then goes to, or nothing when the picture
// could not be written whole (said on standard error).
std::ostream* write_picture(Context& c, const std::string& path, const std::string& jpeg) {
  if (path == "-") {
    errno = 0;
    c.out.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    c.out.flush();
    if (!c.out) {
      failed(c.err, "could not write the picture to standard output: " + stream_error_text());
      return nullptr;
    }
    return &c.err;
  }
  if (auto written = write_output_file(os::path_of_text(path), jpeg); !written) {
    failed(c.err, "could not write " + path + ": " + written.error());
    return nullptr;
  }
  return &c.out;
}

// look and snap: (focus,) one frame, the file, one summary line.
int picture_command(Context& c, bool focus_first) {
  std::string error;
  FrameAsk ask;
  ask.device = c.parsed.value("--device").value_or("");
  ask.width = read_size(c.parsed, "--width", error);
  ask.height = read_size(c.parsed, "--height", error);
  auto max_side = read_size(c.parsed, "--max-side", error);
  if (!error.empty()) {
    c.err << "glimmet: " << error << "\n";
    return 2;
  }
  std::string out_path = c.parsed.value("--out").value_or("view.jpg");
  if (out_path.empty()) {
    c.err << "glimmet: --out needs a file name (or - for stdout)\n";
    return 2;
  }

  HttpBackend backend(c.api.port());
  auto picture = run_to_end(take_picture(backend, ask, focus_first, {}, c.parsed.flag("--refocus")));
  if (!picture) return failed(c.err, picture.error().message);
  if (!picture->focus_note.empty()) c.err << "glimmet: " << shown(picture->focus_note) << "\n";
  std::string original_size = pixel_size_text(picture->jpeg);
  std::size_t original_bytes = picture->jpeg.size();
  if (max_side && *max_side > 0) {
    auto fitted = image::fit_jpeg(picture->jpeg, image::FitLimits{*max_side, 0});
    if (!fitted) return failed(c.err, fitted.error().text);
    picture->jpeg = std::move(fitted->jpeg);
  }
  const std::string& jpeg = picture->jpeg;

  std::ostream* summary = write_picture(c, out_path, jpeg);
  if (!summary) return 1;
  if (c.parsed.flag("--json")) {
    auto size = jpeg_size(jpeg);
    Json line{{"file", out_path}, {"device", picture->device}, {"bytes", jpeg.size()}};
    if (size) {
      line["width"] = size->width;
      line["height"] = size->height;
    }
    if (jpeg.size() != original_bytes) line["original"] = {{"size", original_size}, {"bytes", original_bytes}};
    line["frame"] = client::to_json(picture->facts);
    if (!picture->focus_note.empty()) line["focus"] = picture->focus_note;
    if (!picture->focus.empty()) line["look"] = picture->focus;
    *summary << line.dump() << "\n";
    return 0;
  }
  *summary << out_path << "  device " << shown(picture->device) << "  " << pixel_size_text(jpeg) << "  " << jpeg.size()
           << " bytes";
  if (jpeg.size() != original_bytes) *summary << " (scaled down from " << original_size << ")";
  if (picture->facts.age_ms && *picture->facts.age_ms > 1000)
    *summary << "  " << client::facts_text(client::FrameFacts{.age_ms = picture->facts.age_ms});
  *summary << "\n";
  return 0;
}

// "12.5" -> 12.5; nothing unless the whole text is a number.
std::optional<double> read_number(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

int watch(Context& c) {
  auto usage = [&](const std::string& why) {
    c.err << "glimmet watch: " << why << " (see glimmet watch --help)\n";
    return 2;
  };
  client::WatchAsk ask;
  ask.body = Json::object();
  std::string until = c.parsed.value("--until").value_or("");
  if (until != "change" && until != "still") return usage("--until takes change or still");
  ask.body["until"] = until;
  if (auto device = c.parsed.value("--device"); device && !device->empty()) ask.body["device"] = *device;
  if (auto text = c.parsed.value("--timeout")) {
    auto seconds = read_number(*text);
    if (!seconds || *seconds < 0.1 || *seconds > 600) return usage("--timeout takes seconds from 0.1 to 600, got '" + *text + "'");
    ask.body["timeout"] = *seconds;
    ask.timeout_s = *seconds;
  }
  if (auto text = c.parsed.value("--threshold")) {
    auto threshold = read_number(*text);
    if (!threshold || *threshold < 0 || *threshold > 255) return usage("--threshold takes a number from 0 to 255, got '" + *text + "'");
    ask.body["threshold"] = *threshold;
  }
  if (auto text = c.parsed.value("--region")) {
    Json region = Json::array();
    std::size_t start = 0;
    while (start <= text->size()) {
      std::size_t comma = std::min(text->find(',', start), text->size());
      auto number = parse_unsigned(std::string_view(*text).substr(start, comma - start), 0xFFFFFFFFu);
      if (!number) break;
      region.push_back(*number);
      start = comma + 1;
    }
    if (region.size() != 4 || start <= text->size()) return usage("--region takes x,y,w,h in pixels, got '" + *text + "'");
    ask.body["region"] = region;
  }
  std::string out_path = c.parsed.value("--out").value_or("watch.jpg");
  if (out_path.empty()) return usage("--out needs a file name (or - for stdout)");

  HttpBackend backend(c.api.port());
  auto watched = run_to_end(backend.watch(ask));
  if (!watched) return failed(c.err, watched.error().message);
  const std::string& jpeg = watched->frame.jpeg;
  std::ostream* summary = write_picture(c, out_path, jpeg);
  if (!summary) return 1;
  if (c.parsed.flag("--json")) {
    *summary << Json{{"file", out_path},
                     {"until", until},
                     {"waitedMs", std::atoll(watched->waited_ms.c_str())},
                     {"difference", std::atof(watched->difference.c_str())},
                     {"frames", std::atoi(watched->frames.c_str())},
                     {"bytes", jpeg.size()},
                     {"frame", client::to_json(watched->frame.facts)}}
                    .dump()
             << "\n";
  } else {
    *summary << out_path << "  device " << shown(watched->frame.facts.device) << "  "
             << (until == "change" ? "changed" : "still")
             << " after " << watched->waited_ms << " ms  difference " << watched->difference << "  "
             << pixel_size_text(jpeg) << "  " << jpeg.size() << " bytes\n";
  }
  return 0;
}

int look(Context& c) { return c.parsed.flag("--all") ? look_all_command(c) : picture_command(c, true); }

int snap(Context& c) { return picture_command(c, false); }

}  // namespace

std::vector<Command> picture_commands() {
  return {
      {"look",
       {"Usage: glimmet look [--device ID] [--out FILE] [--width W] [--height H] [--max-side N] [--refocus]\n"
        "                    [--json] [--port PORT]\n"
        "       glimmet look --all [--out DIR] [--max-side N] [--json] [--port PORT]\n"
        "\n"
        "Saves one JPEG frame from the camera with a good focus and prints one line: the\n"
        "file, the device used, the pixel size and the byte count. Glimmet remembers the\n"
        "camera's last autofocus sweep and keeps that focus while the picture stays\n"
        "about as sharp as right after it; it sweeps first when there was no sweep, the\n"
        "lens was moved, the picture grew clearly less sharp, or --refocus asks. A note\n"
        "on stderr says which, with the sharpness figures. A camera without software\n"
        "focus, or a network/phone source, is photographed without focusing.\n"
        "\n"
        "With --all, saves one frame of every device at once (webcams one after\n"
        "another, other sources in parallel, no focusing) as DIR/look-ID.jpg and\n"
        "prints one line per device; a device that fails is reported, not fatal.\n"
        "\n"
        "Options:\n"
        "  --all          every device; --out then names a directory (default .)\n"
        "  --device ID    device id from `glimmet devices` (default: the saved device,\n"
        "                 else the first camera)\n"
        "  --out FILE     where to write the JPEG (default view.jpg; - for stdout, the\n"
        "                 summary line then goes to stderr)\n"
        "  --width W      capture width asked of a webcam (default: the saved setting)\n"
        "  --height H     capture height asked of a webcam (default: the saved setting)\n"
        "  --max-side N   scale the picture down so that its longer side is at most N\n"
        "                 pixels (default: the picture as the device made it)\n"
        "  --refocus      sweep the focus even when the last sweep still holds\n"
        "  --json         print the summary as JSON, with what the service said about\n"
        "                 the frame (device, kind, capture time, mode, focus, age) and,\n"
        "                 as `look`, what it did about the focus\n",
        {"--device", "--out", "--width", "--height", "--max-side", "--port"}, {"--json", "--all", "--refocus"}, 0},
       look},
      {"snap",
       {"Usage: glimmet snap [--device ID] [--out FILE] [--width W] [--height H] [--max-side N] [--json] [--port PORT]\n"
        "\n"
        "Saves one JPEG frame without refocusing and prints one line: the file, the\n"
        "device used, the pixel size and the byte count.\n"
        "\n"
        "Options:\n"
        "  --device ID    device id from `glimmet devices` (default: the saved device,\n"
        "                 else the first camera)\n"
        "  --out FILE     where to write the JPEG (default view.jpg; - for stdout, the\n"
        "                 summary line then goes to stderr)\n"
        "  --width W      capture width asked of a webcam (default: the saved setting)\n"
        "  --height H     capture height asked of a webcam (default: the saved setting)\n"
        "  --max-side N   scale the picture down so that its longer side is at most N\n"
        "                 pixels (default: the picture as the device made it)\n"
        "  --json         print the summary as JSON, with what the service said about\n"
        "                 the frame (device, kind, capture time, mode, focus, age)\n",
        {"--device", "--out", "--width", "--height", "--max-side", "--port"}, {"--json"}, 0},
       snap},
      {"watch",
       {"Usage: glimmet watch [--device ID] --until change|still [--timeout S] [--region x,y,w,h]\n"
        "                     [--threshold T] [--out FILE] [--json] [--port PORT]\n"
        "\n"
        "Takes frames at the device's own pace and compares each on a small grey\n"
        "picture: with --until change, saves the first frame that differs from the\n"
        "first one by more than the threshold; with --until still, the first frame\n"
        "after the picture stopped changing for a second. Exits 1 with a message when\n"
        "the timeout passes first.\n"
        "\n"
        "Options:\n"
        "  --device ID    device id from `glimmet devices` (default: the saved device,\n"
        "                 else the first camera)\n"
        "  --until WHAT   change or still\n"
        "  --timeout S    seconds to wait at most (default 30, at most 600)\n"
        "  --region x,y,w,h  compare only this part of the frame (pixels)\n"
        "  --threshold T  mean grey-level difference 0-255 that counts (default 8)\n"
        "  --out FILE     where to write the JPEG (default watch.jpg; - for stdout)\n"
        "  --json         print the summary as JSON\n",
        {"--device", "--until", "--timeout", "--region", "--threshold", "--out", "--port"}, {"--json"}, 0},
       watch},
  };
}

}  // namespace glimmet::cli
