#include "mcp/tools.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <optional>
#include <vector>

#include "base/os.h"
#include "base/redact.h"
#include "base/text.h"
#include "client/doctor_report.h"
#include "client/focus_summary.h"
#include "client/jpeg_fit.h"
#include "client/picture.h"
#include "page/page_files.h"

namespace glimmet::mcp {

namespace {

namespace fs = std::filesystem;
using client::Backend;
using client::FrameAsk;

Json text_item(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

Json image_item(std::string data) { return {{"type", "image"}, {"data", std::move(data)}, {"mimeType", "image/jpeg"}}; }

Json tool_result(Json content, bool is_error = false) {
  return {{"content", std::move(content)}, {"isError", is_error}};
}

Json error_result(const std::string& message) { return tool_result(Json::array({text_item(message)}), true); }

// --- what an answer costs ---

// Characters of base64 that `bytes` bytes take.
std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Characters of a result as both transports send it (compact JSON; bytes of
// UTF-8, so never fewer than a client counts).
std::size_t sent_size(const Json& result) { return result.dump(-1, ' ', false, Json::error_handler_t::replace).size(); }

// What a picture sized for a model is encoded at: "JPEG quality 85".
std::string model_quality() { return "JPEG quality " + std::to_string(client::MODEL_QUALITY); }

// --- the tools' inputs ---

Json sizing_properties() {
  return {{"max_side",
           {{"type", "integer"},
            {"minimum", 0},
            {"maximum", 4294967295u},
            {"description",
             "Longest side in pixels of a returned picture; a larger frame is scaled down (default 1568) and "
             "re-encoded at " + model_quality() + ", or at the frame's own quality when that is lower. 0 returns "
             "the frame as the camera made it."}}},
          {"max_bytes",
           {{"type", "integer"},
            {"minimum", 0},
            {"maximum", 4294967295u},
            {"description",
             "Most characters the whole answer may take as sent: its pictures as base64 plus its text (default "
             "1000000, which every client accepts; 0: no limit). A picture that would not fit is scaled down "
             "until it does."}}}};
}

Json save_to_property(bool several) {
  return {{"type", "string"},
          {"description",
           several ? "Absolute path of an existing folder: each device's full picture, as the device made it, is "
                     "written there as a .jpg file of its own, named in the text. For when your client does not "
                     "show you images, or you need every pixel."
                   : "Absolute path of a .jpg file, or of an existing folder to name one in: the full picture, as "
                     "the device made it, is written there and named in the text. For when your client does not "
                     "show you images, or you need every pixel."}};
}

Json frame_schema(const char* device_text, const ToolOptions& options) {
  Json schema = {{"type", "object"},
                 {"properties",
                  {{"device", {{"type", "string"}, {"description", device_text}}},
                   {"max_side", sizing_properties()["max_side"]},
                   {"max_bytes", sizing_properties()["max_bytes"]},
                   {"width",
                    {{"type", "integer"},
                     {"minimum", 0},
                     {"maximum", 4294967295u},
                     {"description", "Capture width in pixels asked of a webcam; leave out to use the saved setting."}}},
                   {"height",
                    {{"type", "integer"},
                     {"minimum", 0},
                     {"maximum", 4294967295u},
                     {"description",
                      "Capture height in pixels asked of a webcam; leave out to use the saved setting."}}}}}};
  if (options.save_pictures) schema["properties"]["save_to"] = save_to_property(false);
  return schema;
}

const char* const DEVICE_TEXT =
    "Device id from list_devices: a webcam's number such as \"0\", \"net:NAME\" for a registered network camera, "
    "\"live:NAME\" for a streaming phone. Leave out for the default camera.";

// --- reading arguments ---

Result<std::string> optional_text(const Json& args, const char* name) {
  if (!args.contains(name) || args[name].is_null()) return std::string();
  if (!args[name].is_string()) return fail(std::string("argument `") + name + "` must be a string");
  return args[name].get<std::string>();
}

Result<std::string> required_text(const Json& args, const char* name) {
  if (!args.contains(name)) return fail(std::string("missing argument `") + name + "`");
  if (!args[name].is_string()) return fail(std::string("argument `") + name + "` must be a string");
  return args[name].get<std::string>();
}

Result<std::optional<std::uint32_t>> optional_size(const Json& args, const char* name) {
  if (!args.contains(name) || args[name].is_null()) return std::optional<std::uint32_t>();
  const Json& v = args[name];
  // Models sometimes send 640.0; a whole number is accepted in either form.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFu)
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v.get<std::uint64_t>()));
  if (v.is_number_float() && v.get<double>() >= 0 && v.get<double>() <= 4294967295.0 &&
      v.get<double>() == static_cast<double>(static_cast<std::uint64_t>(v.get<double>())))
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v.get<double>()));
  return fail(std::string("argument `") + name + "` must be a whole number of pixels");
}

Result<FrameAsk> frame_ask(const Json& args) {
  auto device = optional_text(args, "device");
  if (!device) return fail(device.error());
  auto width = optional_size(args, "width");
  if (!width) return fail(width.error());
  auto height = optional_size(args, "height");
  if (!height) return fail(height.error());
  return FrameAsk{*device, *width, *height};
}

// How pictures are sized: their longest side, and the characters the whole
// answer may take (0: no limit).
struct Sizing {
  std::uint32_t max_side = DEFAULT_MAX_SIDE;
  std::size_t max_chars = DEFAULT_MAX_BYTES;
};

Result<Sizing> sizing(const Json& args) {
  auto side = optional_size(args, "max_side");
  if (!side) return fail(side.error());
  auto bytes = optional_size(args, "max_bytes");
  if (!bytes) return fail(std::string("argument `max_bytes` must be a whole number of characters"));
  return Sizing{side->value_or(DEFAULT_MAX_SIDE), bytes->value_or(DEFAULT_MAX_BYTES)};
}

// Where pictures are to be written: a file, or a folder to name them in.
struct SaveTarget {
  fs::path path;
  bool folder = false;
};

bool names_folder(const std::string& text) {
  return text.ends_with('/') || (fs::path::preferred_separator == '\\' && text.ends_with('\\'));
}

bool jpeg_name(const fs::path& path) {
  std::string extension = ascii_lower(os::path_text(path.extension()));
  return extension == ".jpg" || extension == ".jpeg";
}

// The `save_to` argument checked before any picture is taken; nothing when
// it is not given. `several`: the tool saves a picture per device, so only a
// folder will do.
Result<std::optional<SaveTarget>> save_target(const Json& args, const ToolOptions& options, bool several) {
  if (!args.contains("save_to") || args["save_to"].is_null()) return std::optional<SaveTarget>();
  if (!args["save_to"].is_string()) return fail("argument `save_to` must be a string: an absolute path");
  if (!options.save_pictures)
    return fail(
        "save_to is not offered over HTTP: the Glimmet service writes no files for its clients. Leave it out, or "
        "connect through `glimmet mcp`, which runs as you and saves where you say");
  std::string text = args["save_to"].get<std::string>();
  fs::path path = os::path_of_text(text);
  if (text.empty() || !path.is_absolute())
    return fail("save_to must be an absolute path of a .jpg file or a folder (this server's working folder is not "
                "yours), got '" + text + "'");
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (fs::is_directory(status)) return std::optional<SaveTarget>(SaveTarget{path, true});
  if (names_folder(text) || several) {
    if (fs::exists(status)) return fail("save_to must be a folder: each device gets a file of its own, but '" + text +
                                        "' is a file");
    return fail("the folder '" + text + "' does not exist; create it first, or name one that does");
  }
  if (!jpeg_name(path))
    return fail("save_to must name a .jpg or .jpeg file, or an existing folder, got '" + text + "'");
  if (fs::exists(status) && !fs::is_regular_file(status)) return fail("'" + text + "' is not a regular file");
  if (!fs::is_directory(path.parent_path(), ec))
    return fail("the folder '" + os::path_text(path.parent_path()) + "' does not exist; create it first");
  return std::optional<SaveTarget>(SaveTarget{path, false});
}

// --- pictures in an answer ---

// "net:door" taken at 2026-01-02T03:04:05.678Z: "glimmet-net-door-20260102-030405-678.jpg".
std::string picture_file_name(const client::Picture& picture) {
  std::string name = "glimmet-";
  for (unsigned char ch : picture.device) name += std::isalnum(ch) || ch == '-' || ch == '_' ? char(ch) : '-';
  std::string when = picture.facts.captured_at.empty() ? client::rfc3339_ms(std::chrono::system_clock::now())
                                                      : picture.facts.captured_at;
  std::string digits;
  for (unsigned char ch : when)
    if (std::isdigit(ch)) digits += char(ch);
  if (digits.size() >= 17) name += "-" + digits.substr(0, 8) + "-" + digits.substr(8, 6) + "-" + digits.substr(14, 3);
  return name + ".jpg";
}

// Writes the picture as the device made it, in one step and private to the
// user; the sentence for the answer says where, or why it could not.
struct Saved {
  std::string sentence;
  bool failed = false;
};

Saved save_picture(const client::Picture& picture, const SaveTarget& target) {
  fs::path file = target.folder ? target.path / picture_file_name(picture) : target.path;
  if (auto written = os::replace_file(file, picture.jpeg, os::FileMode::keep_or(0600)); !written)
    return {"could not save the picture to " + os::path_text(file) + ": " + written.error(), true};
  return {"full picture (" + client::pixel_size_text(picture.jpeg) + ", " + std::to_string(picture.jpeg.size()) +
              " bytes) saved to " + os::path_text(file),
          false};
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// "device 0, 1568x1176 702311 bytes (scaled down from 4000x3000 8123456 bytes); camera, ..." or, when the
// picture is sent as it is, "device 0, 1920x1080, 400000 bytes; ...".
std::string picture_line(const client::Picture& picture, const std::string& sent, std::size_t sent_bytes,
                         const std::string& original) {
  std::string line = "device " + picture.device + ", " + sent;
  line += original.empty() ? ", " + std::to_string(sent_bytes) + " bytes"
                           : " " + std::to_string(sent_bytes) + " bytes (scaled down from " + original + " " +
                                 std::to_string(picture.jpeg.size()) + " bytes)";
  if (std::string facts = client::facts_text(picture.facts); !facts.empty()) line += "; " + facts;
  return line;
}

// The longest line show() can write for `picture`: as if scaled down, with
// the original's numbers (a smaller picture's are never longer).
std::string longest_line(const client::Picture& picture) {
  std::string size = client::pixel_size_text(picture.jpeg);
  return picture_line(picture, size, picture.jpeg.size(), size);
}

// The picture as a tool returns it: sized by `limits`, and the line that says
// where it came from, what it is and how it was sized.
struct Shown {
  Json image;
  std::string line;
  std::size_t bytes = 0;  // of the JPEG sent
};

// Sizing decodes: it runs where the backend keeps picture work. A picture
// over the decoding bounds is refused with the reason; bytes this decoder
// cannot read are passed on as the source made them.
asio::awaitable<Result<Shown>> show(Backend& backend, const client::Picture& picture, client::FitLimits limits) {
  auto fitting = client::fit_picture(backend, picture.jpeg, limits);
  auto fitted = co_await std::move(fitting);
  if (!fitted && fitted.error().kind != client::FitRefusal::Unreadable)
    co_return fail("device " + picture.device + " gave a picture Glimmet does not size: " + fitted.error().text);
  if (!fitted)
    co_return Shown{image_item(base64(picture.jpeg)),
                    picture_line(picture, client::pixel_size_text(picture.jpeg), picture.jpeg.size(), ""),
                    picture.jpeg.size()};
  std::string original = fitted->resized ? size_text(fitted->original_width, fitted->original_height) : "";
  std::string line = picture_line(picture, size_text(fitted->width, fitted->height), fitted->jpeg.size(), original);
  std::size_t bytes = fitted->jpeg.size();
  co_return Shown{image_item(base64(fitted->jpeg)), std::move(line), bytes};
}

// The answer of a tool that returns one picture: the picture, sized so that
// the whole answer keeps within `sizing`, then one text item: `lead`, the
// picture's line and `notes` (each starting with "; "). The texts are taken by
// value: a coroutine outlives the temporaries its caller passes.
asio::awaitable<Json> picture_answer(Backend& backend, const client::Picture& picture, Sizing sizing,
                                     std::string lead, std::string notes, bool failed) {
  auto answer = [&](Json image, const std::string& line) {
    return tool_result(Json::array({std::move(image), text_item(lead + line + notes)}), failed);
  };
  client::FitLimits limits{sizing.max_side, 0};
  if (sizing.max_chars > 0) {
    // Everything but the picture's data, at its longest: the rest is the picture's.
    std::size_t others = sent_size(answer(image_item(""), longest_line(picture)));
    limits.max_bytes = bytes_within(sizing.max_chars > others ? sizing.max_chars - others : 0);
  }
  auto showing = show(backend, picture, limits);
  auto shown = co_await std::move(showing);
  if (!shown) co_return error_result(shown.error());
  co_return answer(std::move(shown->image), shown->line);
}

// Splits `budget` characters among pictures that take `sizes` characters: a
// picture within an even share of what is left keeps its size, the larger
// ones share the rest evenly. The allotment of each, its size when it keeps it.
std::vector<std::size_t> share_budget(const std::vector<std::size_t>& sizes, std::size_t budget) {
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] < sizes[b]; });
  std::vector<std::size_t> allotted = sizes;
  std::size_t left = budget;
  for (std::size_t k = 0; k < order.size(); ++k) {
    std::size_t share = left / (order.size() - k);
    if (sizes[order[k]] <= share) {
      left -= sizes[order[k]];
      continue;
    }
    for (std::size_t j = k; j < order.size(); ++j) allotted[order[j]] = share;
    break;
  }
  return allotted;
}

std::string sources_text(const Json& answer) {
  const Json& list = answer.contains("sources") && answer["sources"].is_array() ? answer["sources"] : Json::array();
  if (list.empty()) return "No network cameras are registered.";
  std::string text = "Registered network cameras:";
  for (const auto& s : list)
    text += "\n- net:" + s.value("name", std::string()) + "  " + redact_password(s.value("url", std::string()));
  return text;
}

// --- the tools ---

asio::awaitable<Result<Json>> list_devices(Backend& backend, const Json&) {
  auto answer = co_await backend.devices();
  if (!answer) co_return error_result(answer.error().message);
  const Json& list = answer->contains("devices") && (*answer)["devices"].is_array() ? (*answer)["devices"] : Json::array();
  std::string text;
  if (list.empty()) {
    text = "No devices: no webcam is plugged in and no network camera is registered.";
  } else {
    text = "Devices:";
    for (const auto& d : list) {
      bool focusable = d.contains("focusable") && d["focusable"].is_boolean() && d["focusable"].get<bool>();
      text += "\n- " + d.value("id", std::string()) + "  (" + d.value("kind", std::string()) + ", " +
              (focusable ? "focusable" : "no software focus") + ")  " + d.value("name", std::string());
    }
  }
  if (answer->contains("best") && (*answer)["best"].is_object())
    text += "\nDefault camera: " + (*answer)["best"].value("id", std::string());
  co_return tool_result(Json::array({text_item(text)}));
}

asio::awaitable<Result<Json>> picture(Backend& backend, const Json& args, const ToolOptions& options,
                                      bool focus_first, client::FocusListener progress) {
  auto ask = frame_ask(args);
  if (!ask) co_return fail(ask.error());
  auto sized = sizing(args);
  if (!sized) co_return fail(sized.error());
  auto target = save_target(args, options, false);
  if (!target) co_return fail(target.error());
  bool refocus = false;
  if (focus_first && args.contains("refocus") && !args["refocus"].is_null()) {
    if (!args["refocus"].is_boolean()) co_return fail("argument `refocus` must be true or false");
    refocus = args["refocus"].get<bool>();
  }
  auto taking = client::take_picture(backend, *ask, focus_first, std::move(progress), refocus);
  auto taken = co_await std::move(taking);
  if (!taken) co_return error_result(taken.error().message);
  std::string notes;
  if (!taken->focus_note.empty()) notes += "; " + taken->focus_note;
  Saved saved;
  if (*target) {
    saved = save_picture(*taken, **target);
    notes += "; " + saved.sentence;
  }
  auto answering = picture_answer(backend, *taken, *sized, "", notes, saved.failed);
  co_return co_await std::move(answering);
}

asio::awaitable<Result<Json>> look_all(Backend& backend, const Json& args, const ToolOptions& options) {
  auto sized = sizing(args);
  if (!sized) co_return fail(sized.error());
  auto target = save_target(args, options, true);
  if (!target) co_return fail(target.error());
  auto looking = client::look_all(backend);
  auto seen = co_await std::move(looking);
  if (!seen) co_return error_result(seen.error().message);
  if (seen->empty())
    co_return tool_result(Json::array({text_item("No devices: no webcam is plugged in and no network camera is registered.")}));

  // One entry per device: a failure's line, or its picture and what was done with it.
  struct Entry {
    std::string failure;
    std::optional<client::Picture> picture;
    std::string notes;
    std::optional<Shown> shown;
    bool shrunk = false;
  };
  std::vector<Entry> entries;
  bool save_failed = false;
  for (auto& one : *seen) {
    Entry entry;
    if (!one.frame) {
      entry.failure = "device " + one.device + " (" + one.kind + "): no picture: " + one.frame.error().message;
    } else {
      entry.picture = client::Picture{one.device, std::move(one.frame->jpeg), "", std::move(one.frame->facts)};
      if (*target) {
        Saved saved = save_picture(*entry.picture, **target);
        entry.notes = "; " + saved.sentence;
        save_failed = save_failed || saved.failed;
      }
    }
    entries.push_back(std::move(entry));
  }

  std::size_t pictures = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.picture.has_value(); });
  auto summary = [&](const std::vector<std::string>& shrunk) {
    std::string text = std::to_string(pictures) + " of " + std::to_string(entries.size()) +
                       " devices gave a picture; each picture follows the line that names it.";
    if (!shrunk.empty()) {
      text += " The pictures share one answer of at most " + std::to_string(sized->max_chars) +
              " characters (max_bytes), so ";
      for (std::size_t i = 0; i < shrunk.size(); ++i)
        text += (i == 0 ? "" : i + 1 == shrunk.size() ? " and " : ", ") + shrunk[i];
      text += " were made smaller than max_side alone makes them; look or snap one device, or raise max_bytes, "
              "for more detail.";
    }
    return text;
  };
  // The answer from the entries as they stand; `longest`: with every line
  // and the summary at their longest and no picture data, to learn what all
  // but the pictures cost.
  auto answer = [&](bool longest) {
    std::vector<std::string> shrunk;
    for (const Entry& e : entries)
      if (e.picture && (longest || e.shrunk)) shrunk.push_back(e.picture->device);
    Json content = Json::array({text_item(summary(shrunk))});
    for (const Entry& e : entries) {
      if (!e.picture) {
        content.push_back(text_item(e.failure));
        continue;
      }
      content.push_back(text_item((longest ? longest_line(*e.picture) : e.shown->line) + e.notes));
      content.push_back(longest ? image_item("") : e.shown->image);
    }
    return tool_result(std::move(content), save_failed);
  };

  // A picture Glimmet refuses to size becomes its device's failure line.
  for (Entry& e : entries) {
    if (!e.picture) continue;
    auto showing = show(backend, *e.picture, client::FitLimits{sized->max_side, 0});
    auto shown = co_await std::move(showing);
    if (shown) {
      e.shown = std::move(*shown);
    } else {
      e.failure = shown.error();
      e.picture.reset();
    }
  }
  if (sized->max_chars > 0) {
    std::size_t others = sent_size(answer(true));
    std::size_t budget = sized->max_chars > others ? sized->max_chars - others : 0;
    std::vector<std::size_t> sizes;
    for (const Entry& e : entries)
      if (e.picture) sizes.push_back(base64_size(e.shown->bytes));
    if (std::accumulate(sizes.begin(), sizes.end(), std::size_t{0}) > budget) {
      auto allotted = share_budget(sizes, budget);
      std::size_t i = 0;
      for (Entry& e : entries) {
        if (!e.picture) continue;
        if (allotted[i] < sizes[i]) {
          // Sized again from the frame itself, not from its smaller copy.
          auto showing = show(backend, *e.picture, client::FitLimits{sized->max_side, bytes_within(allotted[i])});
          if (auto shown = co_await std::move(showing)) {
            e.shown = std::move(*shown);
            e.shrunk = true;
          }
        }
        ++i;
      }
    }
  }
  co_return answer(false);
}

asio::awaitable<Result<Json>> watch(Backend& backend, const Json& args) {
  auto sized = sizing(args);
  if (!sized) co_return fail(sized.error());
  client::WatchAsk ask;
  ask.body = Json::object();
  for (const char* name : {"device", "until", "timeout", "region", "threshold"})
    if (args.contains(name) && !args[name].is_null()) ask.body[name] = args[name];
  if (ask.body.contains("timeout") && ask.body["timeout"].is_number()) ask.timeout_s = ask.body["timeout"].get<double>();
  auto watching = backend.watch(std::move(ask));
  auto watched = co_await std::move(watching);
  if (!watched) co_return error_result(watched.error().message);
  bool still = args.value("until", std::string("change")) == "still";
  client::Picture picture{watched->frame.facts.device, std::move(watched->frame.jpeg), "", watched->frame.facts};
  double waited = std::atof(watched->waited_ms.c_str()) / 1000.0;
  char when[64];
  std::snprintf(when, sizeof when, "%.1f s", waited);
  std::string what = std::string(still ? "The picture settled" : "The picture changed") + " after " + when +
                     " (difference " + watched->difference + ", " + watched->frames + " frames). ";
  auto answering = picture_answer(backend, picture, *sized, what, "", false);
  co_return co_await std::move(answering);
}

asio::awaitable<Result<Json>> doctor(Backend& backend, const Json&) {
  auto answer = co_await backend.doctor();
  Json report = answer ? *answer : client::not_running_report(answer.error().message);
  co_return tool_result(Json::array({text_item(client::doctor_text(report))}));
}

asio::awaitable<Result<Json>> focus(Backend& backend, const Json& args, client::FocusListener progress) {
  auto device = optional_text(args, "device");
  if (!device) co_return fail(device.error());
  auto focusing = backend.focus(*device, std::move(progress));
  auto answer = co_await std::move(focusing);
  if (!answer) co_return error_result(answer.error().message);
  co_return tool_result(Json::array({text_item(client::focus_line(*answer))}));
}

asio::awaitable<Result<Json>> add_source(Backend& backend, const Json& args) {
  auto name = required_text(args, "name");
  if (!name) co_return fail(name.error());
  auto url = required_text(args, "url");
  if (!url) co_return fail(url.error());
  auto adding = backend.add_source(*name, *url);
  auto answer = co_await std::move(adding);
  if (!answer) co_return error_result(answer.error().message);
  std::string added = answer->value("added", std::string());
  co_return tool_result(
      Json::array({text_item("Registered " + added + " as device net:" + added + ".\n" + sources_text(*answer))}));
}

asio::awaitable<Result<Json>> remove_source(Backend& backend, const Json& args) {
  auto name = required_text(args, "name");
  if (!name) co_return fail(name.error());
  auto removing = backend.remove_source(*name);
  auto answer = co_await std::move(removing);
  if (!answer) co_return error_result(answer.error().message);
  co_return tool_result(Json::array(
      {text_item("Removed " + answer->value("removed", std::string()) + ".\n" + sources_text(*answer))}));
}

asio::awaitable<Result<Json>> list_sources(Backend& backend, const Json&) {
  auto answer = co_await backend.sources();
  if (!answer) co_return error_result(answer.error().message);
  co_return tool_result(Json::array({text_item(sources_text(*answer))}));
}

asio::awaitable<Result<Json>> discover(Backend& backend, const Json& args) {
  auto user = optional_text(args, "user");
  if (!user) co_return fail(user.error());
  auto password = optional_text(args, "password");
  if (!password) co_return fail(password.error());
  auto discovering = backend.discover(*user, *password);
  auto answer = co_await std::move(discovering);
  if (!answer) co_return error_result(answer.error().message);
  const Json& cameras = answer->contains("cameras") ? (*answer)["cameras"] : Json::array();
  std::string text = cameras.empty() ? "No ONVIF camera answered on the local network." : "ONVIF cameras found:";
  for (const auto& c : cameras) {
    text += "\n- " + c.value("name", std::string()) + " at " + c.value("address", std::string());
    if (c.value("needsCredentials", false)) text += " (refused without valid user and password)";
    if (auto s = c.value("snapshotUrl", std::string()); !s.empty()) text += "\n  snapshot: " + s;
    if (auto s = c.value("streamUrl", std::string()); !s.empty()) text += "\n  stream: " + s;
  }
  if (!cameras.empty())
    text += "\nRegister one with add_source (user:password@ in the URL when the camera needs them).";
  co_return tool_result(Json::array({text_item(text)}));
}

Json no_arguments() { return {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}; }

// A tool's annotations: hints a client uses to decide what it may run
// without asking. Destructive and idempotent mean something only for a tool
// that changes its world, so read-only tools leave them out.
enum class Effect { ReadOnly, Changes, Destroys };
Json annotations(const char* title, Effect effect, bool idempotent, bool open_world) {
  Json hints = {{"title", title}, {"readOnlyHint", effect == Effect::ReadOnly}};
  if (effect != Effect::ReadOnly) {
    hints["destructiveHint"] = effect == Effect::Destroys;
    hints["idempotentHint"] = idempotent;
  }
  hints["openWorldHint"] = open_world;
  return hints;
}

Json tool(const char* name, const char* title, std::string description, Json input_schema, Json hints) {
  return {{"name", name},
          {"title", title},
          {"description", std::move(description)},
          {"inputSchema", std::move(input_schema)},
          {"annotations", std::move(hints)},
          {"icons", glimmet_icons()}};
}

// What the descriptions of the picture tools say about their answers.
std::string picture_limits(const ToolOptions& options, bool several) {
  std::string text =
      " The answer holds the picture" + std::string(several ? "s" : "") +
      " as JPEG image content and the facts as text (no structured content), sized to at most 1568 pixels "
      "(max_side) and, all together, 1000000 characters (max_bytes), which every client accepts; a picture "
      "made smaller is re-encoded at " + model_quality() + " (or at its own quality when that is lower).";
  if (options.save_pictures)
    text += several ? " With save_to (a folder), each full picture is also written there."
                    : " With save_to (a .jpg file or a folder), the full picture is also written there.";
  return text;
}

Json look_schema(const ToolOptions& options) {
  Json schema = frame_schema(DEVICE_TEXT, options);
  schema["properties"]["refocus"] = {
      {"type", "boolean"}, {"description", "Sweep the focus even when the last sweep still holds (default false)."}};
  return schema;
}

Json make_tool_list(const ToolOptions& options) {
  Json look_all_schema = {{"type", "object"}, {"properties", sizing_properties()}};
  if (options.save_pictures) look_all_schema["properties"]["save_to"] = save_to_property(true);
  return Json::array({
      tool("list_devices", "List devices",
           "List the cameras and other frame sources Glimmet can photograph, with the device id to pass to the "
           "other tools, their kind (camera, network, live) and whether their focus can be set from software.",
           no_arguments(), annotations("List devices", Effect::ReadOnly, true, false)),
      tool("look", "Look (focus, then photograph)",
           "Look through a camera: take one JPEG photo with a good focus, with a note naming the device, the "
           "picture size and the focus. A camera that can focus from software keeps the focus of its last "
           "autofocus sweep while the picture stays about as sharp as right after it (the note gives both "
           "sharpness figures); it is swept first when there was no sweep, the lens was moved, the picture grew "
           "clearly less sharp, or refocus is true. Use this to see something in front of the computer." +
               picture_limits(options, false),
           look_schema(options), annotations("Look (focus, then photograph)", Effect::ReadOnly, true, true)),
      tool("snap", "Snap a photo",
           "Take one JPEG photo without refocusing (faster than look; use it when the focus is already right, for "
           "example for a series of pictures of the same scene)." + picture_limits(options, false),
           frame_schema(DEVICE_TEXT, options), annotations("Snap a photo", Effect::ReadOnly, true, true)),
      tool("look_all", "Look at every device",
           "See everything at once: one picture from every device (webcams, network cameras, phones, the screen), "
           "each after a line naming the device and when the picture was taken. A device that fails is reported "
           "in the text, not as an error. Use this first to find which camera shows what. The pictures share one "
           "answer: the text says which were made smaller to fit." + picture_limits(options, true),
           look_all_schema, annotations("Look at every device", Effect::ReadOnly, true, true)),
      tool("focus", "Focus a webcam",
           "Run the autofocus sweep on a webcam without taking a photo: moves the lens and leaves it where the "
           "picture is sharpest, then reports that position, the sharpness there and whether the sharpness curve "
           "had one clear peak (focus found) or was flat.",
           {{"type", "object"},
            {"properties",
             {{"device", {{"type", "string"}, {"description", "Webcam id from list_devices; leave out for the default."}}}}}},
           annotations("Focus a webcam", Effect::Changes, true, false)),
      tool("add_source", "Add a network camera",
           "Register a network camera (a phone IP-webcam app, an IP or RTSP camera) under a name; it then becomes "
           "the device net:NAME. Registering an existing name replaces its URL.",
           {{"type", "object"},
            {"properties",
             {{"name", {{"type", "string"}, {"description", "Letters, digits, - and _ only, e.g. phone."}}},
              {"url",
               {{"type", "string"},
                {"description", "http://, https:// or rtsp:// camera URL, e.g. http://192.168.1.50:8080/shot.jpg"}}}}},
            {"required", Json::array({"name", "url"})}},
           // Replacing the URL of a name already registered is not additive.
           annotations("Add a network camera", Effect::Destroys, true, false)),
      tool("remove_source", "Remove a network camera",
           "Forget a registered network camera by its name (the part after net:).",
           {{"type", "object"},
            {"properties", {{"name", {{"type", "string"}, {"description", "The source name, e.g. phone."}}}}},
            {"required", Json::array({"name"})}},
           annotations("Remove a network camera", Effect::Destroys, true, false)),
      tool("list_sources", "List network cameras", "List the registered network cameras with their names and URLs.",
           no_arguments(), annotations("List network cameras", Effect::ReadOnly, true, false)),
      tool("watch", "Watch for a change",
           "Wait for something to happen in front of a device instead of polling: takes frames at the device's own "
           "pace and returns the first picture that differs from the first one (until: change), or the first after "
           "the scene stopped moving for a second (until: still). Fails with a clear message when the timeout "
           "passes first. Use it to wait for a person, a delivery, a print to finish or a screen to settle. The "
           "picture is sized as look's is.",
           {{"type", "object"},
            {"properties",
             {{"device", {{"type", "string"}, {"description", DEVICE_TEXT}}},
              {"until", {{"type", "string"}, {"enum", Json::array({"change", "still"})},
                         {"description", "change (default): wait until the picture differs; still: until it stops changing."}}},
              {"timeout", {{"type", "number"}, {"minimum", 0.1}, {"maximum", 600},
                           {"description", "Seconds to wait at most (default 30)."}}},
              {"region", {{"type", "array"}, {"items", {{"type", "integer"}, {"minimum", 0}}}, {"minItems", 4}, {"maxItems", 4},
                          {"description", "[x, y, width, height] in the frame's pixels: only this part is compared."}}},
              {"threshold", {{"type", "number"}, {"minimum", 0}, {"maximum", 255},
                             {"description", "Mean grey-level difference (0-255) that counts as a change (default 8)."}}},
              {"max_side", sizing_properties()["max_side"]},
              {"max_bytes", sizing_properties()["max_bytes"]}}}},
           annotations("Watch for a change", Effect::ReadOnly, false, true)),
      tool("doctor", "Diagnose cameras",
           "Check what stands between you and a picture: whether Glimmet runs, each webcam (permission, another "
           "program holding it, its modes, software focus), each registered network camera (reachable, gives a "
           "JPEG, how fast), the RTSP tools, the local-network address for pairing a phone and the config "
           "directory. One line per check; each failure says the one action that fixes it. Use it when a picture "
           "fails and the message does not say why.",
           no_arguments(), annotations("Diagnose cameras", Effect::ReadOnly, false, true)),
      tool("discover", "Discover IP cameras",
           "Find ONVIF IP cameras on the local network (takes about 3 seconds) and ask each for its snapshot and "
           "stream URLs, with the user name and password when given. Register one with add_source.",
           {{"type", "object"},
            {"properties",
             {{"user", {{"type", "string"}, {"description", "The cameras' user name, if they need one."}}},
              {"password", {{"type", "string"}, {"description", "The cameras' password."}}}}}},
           annotations("Discover IP cameras", Effect::ReadOnly, false, true)),
  });
}

using Tool = asio::awaitable<Result<Json>> (*)(Backend&, const Json&, const ToolOptions&, client::FocusListener);

// A tool that needs neither the options nor progress.
template <asio::awaitable<Result<Json>> (*run)(Backend&, const Json&)>
asio::awaitable<Result<Json>> plain(Backend& backend, const Json& args, const ToolOptions&, client::FocusListener) {
  return run(backend, args);
}

}  // namespace

const Json& glimmet_icons() {
  static const Json icons = Json::array(
      {{{"src", "data:image/svg+xml;base64," + base64(embedded_file("glimmet.svg"))},
        {"mimeType", "image/svg+xml"},
        {"sizes", Json::array({"any"})}}});
  return icons;
}

const Json& tool_list(const ToolOptions& options) {
  static const Json without_saving = make_tool_list(ToolOptions{.save_pictures = false});
  static const Json with_saving = make_tool_list(ToolOptions{.save_pictures = true});
  return options.save_pictures ? with_saving : without_saving;
}

bool has_tool(const std::string& name) {
  for (const auto& tool : tool_list(ToolOptions{}))
    if (tool["name"] == name) return true;
  return false;
}

Json invalid_arguments_result(const std::string& tool, const std::string& problem) {
  return error_result("Invalid arguments for " + tool + ": " + problem);
}

asio::awaitable<Result<Json>> call_tool(const std::string& name, const Json& arguments, Backend& backend,
                                        const ToolOptions& options, client::FocusListener progress) {
  static const std::pair<const char*, Tool> TOOLS[] = {
      {"list_devices", plain<list_devices>},
      {"look",
       [](Backend& b, const Json& a, const ToolOptions& o, client::FocusListener p) {
         return picture(b, a, o, true, std::move(p));
       }},
      {"snap",
       [](Backend& b, const Json& a, const ToolOptions& o, client::FocusListener) { return picture(b, a, o, false, {}); }},
      {"look_all", [](Backend& b, const Json& a, const ToolOptions& o, client::FocusListener) { return look_all(b, a, o); }},
      {"doctor", plain<doctor>},
      {"watch", plain<watch>},
      {"focus", [](Backend& b, const Json& a, const ToolOptions&, client::FocusListener p) { return focus(b, a, std::move(p)); }},
      {"add_source", plain<add_source>},
      {"remove_source", plain<remove_source>},
      {"list_sources", plain<list_sources>},
      {"discover", plain<discover>},
  };
  for (const auto& [tool_name, tool] : TOOLS) {
    if (name != tool_name) continue;
    auto running = tool(backend, arguments, options, std::move(progress));
    co_return co_await std::move(running);
  }
  co_return fail("unknown tool '" + name + "'");
}

}  // namespace glimmet::mcp
