#include "cli/commands.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>

#include "base/os.h"
#include "base/redact.h"
#include "cli/autostart.h"
#include "base/text.h"
#include "client/api_client.h"
#include "client/doctor_report.h"
#include "client/focus_summary.h"
#include "client/jpeg_fit.h"
#include "client/jpeg_size.h"
#include "client/picture.h"
#include "client/run_to_end.h"
#include "base/port.h"

namespace glimmet::cli {

using client::ApiClient;
using client::focus_line;
using client::FrameAsk;
using client::jpeg_size;
using client::HttpBackend;
using client::Json;
using client::pixel_size_text;
using client::run_to_end;
using client::take_picture;
using client::text_member;

const char* const COMMANDS_HELP =
    "Commands (each talks to the running Glimmet on 127.0.0.1, port --port, GLIMMET_PORT or 7777):\n"
    "  look [--device ID] [--out FILE] [--width W] [--height H] [--max-side N] [--refocus] [--json]\n"
    "                  save one JPEG frame with a good focus (swept only when needed)\n"
    "  look --all [--out DIR] [--max-side N] [--json]\n"
    "                  save one frame of every device at once\n"
    "  snap [--device ID] [--out FILE] [--width W] [--height H] [--max-side N] [--json]\n"
    "                  save one JPEG frame without refocusing\n"
    "  focus [--device ID] [--json]\n"
    "                  sweep the lens and report where it locked\n"
    "  devices [--json]              list cameras and sources with their ids\n"
    "  sources [--json]              list registered network cameras\n"
    "  add-source NAME URL [--json]  register a phone/IP camera as device net:NAME\n"
    "  remove-source NAME [--json]   forget a registered network camera\n"
    "  discover [--user U] [--password P] [--json]\n"
    "                  find ONVIF cameras on the local network and their URLs\n"
    "  watch [--device ID] --until change|still [--timeout S] [--region x,y,w,h]\n"
    "        [--threshold T] [--out FILE] [--json]\n"
    "                  wait until the picture changes or settles, then save that frame\n"
    "  doctor [--json]               check cameras, sources and tools; say how to fix each problem\n"
    "  mcp             serve the Model Context Protocol on stdin/stdout (see glimmet mcp --help)\n"
    "  mcp install [CLIENT] [--print] | mcp uninstall CLIENT\n"
    "                  add Glimmet to (or take it out of) an agent client's configuration:\n"
    "                  claude-code, claude-desktop, vscode, cursor, codex, gemini\n"
    "On this computer:\n"
    "  autostart on|off|status\n"
    "                  start Glimmet (window and tray) when you log in to the desktop\n"
    "Run `glimmet COMMAND --help` for the details of one command.\n";

namespace {

struct CommandSyntax {
  const char* usage;
  std::set<std::string> value_options;  // options that take a value
  std::set<std::string> flags;          // options without one
  std::size_t positionals;
};

const char* const PORT_HELP =
    "  --port PORT    the control plane's port (default: GLIMMET_PORT, else 7777)\n"
    "  --help         show this help\n";

const std::map<std::string, CommandSyntax, std::less<>>& commands() {
  static const std::map<std::string, CommandSyntax, std::less<>> table = {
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
        {"--device", "--out", "--width", "--height", "--max-side", "--port"}, {"--json", "--all", "--refocus"}, 0}},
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
        {"--device", "--out", "--width", "--height", "--max-side", "--port"}, {"--json"}, 0}},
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
        {"--device", "--until", "--timeout", "--region", "--threshold", "--out", "--port"}, {"--json"}, 0}},
      {"doctor",
       {"Usage: glimmet doctor [--json] [--port PORT]\n"
        "\n"
        "Checks what stands between an agent and a picture: whether Glimmet runs and\n"
        "on which port; each webcam (permission, another program holding it, its\n"
        "modes, software focus); each registered network camera (reachable, gives a\n"
        "JPEG, time taken); gst-launch-1.0 and timeout with the RTSP elements; the\n"
        "local-network address for pairing; the config directory. One line per check\n"
        "with ✓ or ✗, and the action that fixes each ✗. Exits 1 when a check failed.\n"
        "\n"
        "Options:\n"
        "  --json         print the checks as JSON\n",
        {"--port"}, {"--json"}, 0}},
      {"focus",
       {"Usage: glimmet focus [--device ID] [--json] [--port PORT]\n"
        "\n"
        "Sweeps the camera's lens through its range, leaves it at the sharpest position\n"
        "and prints that position, its sharpness and whether the sharpness curve has one\n"
        "clear peak (focus found) or is flat (it did not really find focus).\n"
        "\n"
        "Options:\n"
        "  --device ID    camera id (default: the saved device, else the first camera)\n"
        "  --json         print the sweep as the API returns it\n",
        {"--device", "--port"}, {"--json"}, 0}},
      {"devices",
       {"Usage: glimmet devices [--json] [--port PORT]\n"
        "\n"
        "Lists the frame sources and their device ids: webcams, registered network\n"
        "cameras (net:NAME) and streaming phones (live:NAME), and whether each can focus.\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 0}},
      {"sources",
       {"Usage: glimmet sources [--json] [--port PORT]\n"
        "\n"
        "Lists the registered network cameras (name and URL).\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 0}},
      {"add-source",
       {"Usage: glimmet add-source NAME URL [--json] [--port PORT]\n"
        "\n"
        "Registers a network camera under NAME (letters, digits, - and _); it becomes\n"
        "device net:NAME. URL is an http://, https:// or rtsp:// camera address, such as\n"
        "a phone IP-webcam app's snapshot URL http://192.168.1.50:8080/shot.jpg.\n"
        "Registering an existing NAME replaces its URL.\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 2}},
      {"remove-source",
       {"Usage: glimmet remove-source NAME [--json] [--port PORT]\n"
        "\n"
        "Forgets the registered network camera NAME.\n"
        "\n"
        "Options:\n"
        "  --json         print the API's answer as it is\n",
        {"--port"}, {"--json"}, 1}},
      {"discover",
       {"Usage: glimmet discover [--user USER] [--password PASSWORD] [--json] [--port PORT]\n"
        "\n"
        "Looks for ONVIF cameras on the local network (about 3 seconds) and asks each\n"
        "for its snapshot and stream URLs, with the user name and password when given.\n"
        "Register one with: glimmet add-source NAME URL (put user:password@ in the URL\n"
        "when the camera needs them).\n"
        "\n"
        "Options:\n"
        "  --user USER    the cameras' user name\n"
        "  --password P   the cameras' password\n"
        "  --json         print the API's answer as it is\n",
        {"--port", "--user", "--password"}, {"--json"}, 0}},
  };
  return table;
}

struct Parsed {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positionals;
  bool help = false;
  std::string error;

  std::optional<std::string> value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool flag(const std::string& name) const { return flags.count(name) > 0; }
};

// Options in any order, as "--name value" or "--name=value"; "--" ends them.
Parsed parse(const CommandSyntax& syntax, const std::vector<std::string>& args) {
  Parsed p;
  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg == "-" || !arg.starts_with("-")) {
      p.positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      p.help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    if (syntax.value_options.count(name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          p.error = name + " needs a value";
          break;
        }
        inline_value = args[++i];
      }
      if (p.values.count(name)) {
        p.error = name + " is given twice";
        break;
      }
      p.values[name] = *inline_value;
    } else if (syntax.flags.count(name) && !inline_value) {
      p.flags.insert(name);
    } else {
      p.error = "unknown option '" + arg + "'";
      break;
    }
  }
  if (p.error.empty() && !p.help && p.positionals.size() != syntax.positionals) {
    p.error = syntax.positionals == 0 ? "unexpected argument '" + p.positionals.front() + "'"
                                    : "expected " + std::to_string(syntax.positionals) + " argument" +
                                          (syntax.positionals > 1 ? "s" : "") + ", got " +
                                          std::to_string(p.positionals.size());
  }
  return p;
}

struct Context {
  ApiClient api;
  const Parsed& parsed;
  std::ostream& out;
  std::ostream& err;
};

// Text that came from the service (names, URLs, messages) as the terminal
// gets it: control characters escaped, never raw ESC or BEL.
std::string shown(std::string_view text) { return escape_controls(text); }

int failed(std::ostream& err, const std::string& message) {
  err << "glimmet: " << shown(message) << "\n";
  return 1;
}

// The system's words for the last failed write to a stream.
std::string stream_error_text() {
  int err = errno;
  return err != 0 ? std::strerror(err) : "the write failed";
}

// Left-aligned columns of cells as shown(); the last column is not padded.
void print_table(std::ostream& out, std::vector<std::vector<std::string>> rows) {
  for (auto& row : rows)
    for (auto& cell : row) cell = shown(cell);
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], row[i].size());
    }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    out << line << "\n";
  }
}

void print_sources(std::ostream& out, const Json& answer) {
  const Json& list = answer.contains("sources") ? answer["sources"] : Json::array();
  if (!list.is_array() || list.empty()) {
    out << "no network cameras registered (add one with: glimmet add-source NAME URL)\n";
    return;
  }
  std::vector<std::vector<std::string>> rows{{"NAME", "DEVICE", "URL"}};
  for (const auto& source : list)
    rows.push_back({text_member(source, "name"), "net:" + text_member(source, "name"),
                    redact_password(text_member(source, "url"))});
  print_table(out, rows);
}

std::optional<std::uint32_t> read_size(const Parsed& p, const std::string& name, std::string& error) {
  auto text = p.value(name);
  if (!text) return std::nullopt;
  auto number = parse_unsigned(*text, 0xFFFFFFFFu);
  if (!number) error = name + " takes a whole number of pixels, got '" + *text + "'";
  return number ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*number)) : std::nullopt;
}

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
      if (auto fitted = client::fit_jpeg(jpeg, client::FitLimits{*max_side, 0})) jpeg = std::move(fitted->jpeg);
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
    auto fitted = client::fit_jpeg(picture->jpeg, client::FitLimits{*max_side, 0});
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

int doctor(Context& c) {
  auto answer = c.api.get_json("/api/doctor");
  Json report = answer ? answer->value : client::not_running_report(answer.error().message);
  if (c.parsed.flag("--json"))
    c.out << report.dump() << "\n";
  else
    c.out << escape_controls(client::doctor_text(report), true);
  return report.value("ok", false) ? 0 : 1;
}

int focus(Context& c) {
  Json body = Json::object();
  if (auto device = c.parsed.value("--device"); device && !device->empty()) body["device"] = *device;
  auto answer = c.api.post_json("/api/focus", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json"))
    c.out << answer->text << "\n";
  else
    c.out << shown(focus_line(answer->value)) << "\n";
  return 0;
}

int devices(Context& c) {
  auto answer = c.api.get_json("/api/devices");
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  const Json& list = answer->value.contains("devices") ? answer->value["devices"] : Json::array();
  if (!list.is_array() || list.empty()) {
    c.out << "no devices: plug in a USB webcam, or register a network camera with glimmet add-source NAME URL\n";
    return 0;
  }
  std::vector<std::vector<std::string>> rows{{"ID", "KIND", "FOCUS", "NAME"}};
  for (const auto& d : list) {
    bool focusable = d.contains("focusable") && d["focusable"].is_boolean() && d["focusable"].get<bool>();
    rows.push_back({text_member(d, "id"), text_member(d, "kind"), focusable ? "yes" : "no", text_member(d, "name")});
  }
  print_table(c.out, rows);
  return 0;
}

int sources(Context& c) {
  auto answer = c.api.get_json("/api/sources");
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json"))
    c.out << answer->text << "\n";
  else
    print_sources(c.out, answer->value);
  return 0;
}

int add_source(Context& c) {
  Json body{{"name", c.parsed.positionals[0]}, {"url", c.parsed.positionals[1]}};
  auto answer = c.api.post_json("/api/sources", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  c.out << "added " << shown(text_member(answer->value, "added")) << " as device net:"
        << shown(text_member(answer->value, "added"))
        << "\n";
  print_sources(c.out, answer->value);
  return 0;
}

int discover(Context& c) {
  Json body = Json::object();
  if (auto user = c.parsed.value("--user")) body["user"] = *user;
  if (auto password = c.parsed.value("--password")) body["password"] = *password;
  auto answer = c.api.post_json("/api/discover", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  const Json& cameras = answer->value.contains("cameras") ? answer->value["cameras"] : Json::array();
  if (!cameras.is_array() || cameras.empty()) {
    c.out << "no ONVIF cameras answered on the local network\n";
    return 0;
  }
  std::vector<std::vector<std::string>> rows{{"NAME", "ADDRESS", "SNAPSHOT URL", "STREAM URL"}};
  bool locked = false;
  for (const auto& camera : cameras) {
    bool needs = camera.value("needsCredentials", false);
    locked = locked || needs;
    auto or_dash = [&](const char* key) {
      std::string text = text_member(camera, key);
      return text.empty() ? std::string(needs ? "(needs credentials)" : "-") : text;
    };
    rows.push_back(
        {text_member(camera, "name"), text_member(camera, "address"), or_dash("snapshotUrl"), or_dash("streamUrl")});
  }
  print_table(c.out, rows);
  if (locked) c.out << "some cameras refused without valid credentials: run again with --user and --password\n";
  return 0;
}

int remove_source(Context& c) {
  Json body{{"name", c.parsed.positionals[0]}};
  auto answer = c.api.post_json("/api/sources/remove", body);
  if (!answer) return failed(c.err, answer.error().message);
  if (c.parsed.flag("--json")) {
    c.out << answer->text << "\n";
    return 0;
  }
  c.out << "removed " << shown(text_member(answer->value, "removed")) << "\n";
  print_sources(c.out, answer->value);
  return 0;
}

}  // namespace

bool is_command(std::string_view name) { return name == "autostart" || commands().count(name) > 0; }

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // The one command that works on this machine's files, not on the running Glimmet.
  if (args.at(0) == "autostart") return run_autostart(args, out, err);
  auto found = commands().find(args.at(0));
  if (found == commands().end()) {
    err << "glimmet: unknown command '" << args[0] << "'\n";
    return 2;
  }
  const CommandSyntax& syntax = found->second;
  Parsed parsed = parse(syntax, args);
  if (parsed.help) {
    out << syntax.usage << PORT_HELP;
    return 0;
  }
  if (!parsed.error.empty()) {
    err << "glimmet " << args[0] << ": " << parsed.error << " (see glimmet " << args[0] << " --help)\n";
    return 2;
  }
  auto port = command_port(parsed.value("--port"));
  if (!port) {
    err << "glimmet " << args[0] << ": --port takes a port number from 0 to 65535, got '" << *parsed.value("--port")
        << "'\n";
    return 2;
  }
  Context context{ApiClient(*port), parsed, out, err};
  const std::string& name = found->first;
  if (name == "look") return parsed.flag("--all") ? look_all_command(context) : picture_command(context, true);
  if (name == "snap") return picture_command(context, false);
  if (name == "focus") return focus(context);
  if (name == "doctor") return doctor(context);
  if (name == "watch") return watch(context);
  if (name == "devices") return devices(context);
  if (name == "sources") return sources(context);
  if (name == "add-source") return add_source(context);
  if (name == "discover") return discover(context);
  return remove_source(context);
}

}  // namespace glimmet::cli
