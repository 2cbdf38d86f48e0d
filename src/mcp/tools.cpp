#include "mcp/tools.h"

#include <cstdio>
#include <cstdlib>

#include "base/redact.h"
#include "base/text.h"
#include "client/doctor_report.h"
#include "client/focus_summary.h"
#include "client/jpeg_fit.h"
#include "client/picture.h"

namespace glimmet::mcp {

namespace {

using client::Backend;
using client::FrameAsk;

Json text_item(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

Json tool_result(Json content, bool is_error = false) {
  return {{"content", std::move(content)}, {"isError", is_error}};
}

Json error_result(const std::string& message) { return tool_result(Json::array({text_item(message)}), true); }

// What a picture sized for a model is encoded at: "JPEG quality 85".
std::string model_quality() { return "JPEG quality " + std::to_string(client::MODEL_QUALITY); }

Json sizing_properties() {
  return {{"max_side",
           {{"type", "integer"},
            {"minimum", 0},
            {"maximum", 4294967295u},
            {"description",
             "Longest side in pixels of the returned picture; a larger frame is scaled down (default 1568) and "
             "re-encoded at " + model_quality() + ", or at the frame's own quality when that is lower. 0 returns "
             "the frame as the camera made it."}}},
          {"max_bytes",
           {{"type", "integer"},
            {"minimum", 0},
            {"maximum", 4294967295u},
            {"description", "Largest JPEG size in bytes of the returned picture (default 1000000); 0: no limit."}}}};
}

Json frame_schema(const char* device_text) {
  return {{"type", "object"},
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
              {"description", "Capture height in pixels asked of a webcam; leave out to use the saved setting."}}}}}};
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

Result<client::FitLimits> fit_limits(const Json& args) {
  auto side = optional_size(args, "max_side");
  if (!side) return fail(side.error());
  auto bytes = optional_size(args, "max_bytes");
  if (!bytes) return fail(std::string("argument `max_bytes` must be a whole number of bytes"));
  return client::FitLimits{side->value_or(DEFAULT_MAX_SIDE), bytes->value_or(DEFAULT_MAX_BYTES)};
}

// The picture as a tool returns it: sized by `limits`, and the line that says
// where it came from, what it is and how it was sized.
struct Shown {
  Json image;
  std::string line;
};

// Sizing decodes: it runs where the backend keeps picture work. A picture over
// the decoding bounds is refused with the reason.
asio::awaitable<Result<Shown>> show(Backend& backend, const client::Picture& picture, client::FitLimits limits) {
  auto fitting = client::fit_picture(backend, picture.jpeg, limits);
  auto fitted = co_await std::move(fitting);
  std::string line = "device " + picture.device + ", ";
  auto size = [](std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); };
  if (!fitted && fitted.error().kind != client::FitRefusal::Unreadable) {
    co_return fail("device " + picture.device + " gave a picture Glimmet does not size: " + fitted.error().text);
  } else if (!fitted) {
    // Bytes this decoder cannot read are passed on as the source made them.
    fitted = client::Fitted{picture.jpeg};
    line += client::pixel_size_text(picture.jpeg) + ", " + std::to_string(picture.jpeg.size()) + " bytes";
  } else if (fitted->resized)
    line += size(fitted->width, fitted->height) + " " + std::to_string(fitted->jpeg.size()) + " bytes (scaled down from " +
            size(fitted->original_width, fitted->original_height) + " " + std::to_string(picture.jpeg.size()) +
            " bytes)";
  else
    line += size(fitted->width, fitted->height) + ", " + std::to_string(picture.jpeg.size()) + " bytes";
  if (std::string facts = client::facts_text(picture.facts); !facts.empty()) line += "; " + facts;
  co_return Shown{{{"type", "image"}, {"data", base64(fitted->jpeg)}, {"mimeType", "image/jpeg"}}, std::move(line)};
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

asio::awaitable<Result<Json>> picture(Backend& backend, const Json& args, bool focus_first,
                                      client::FocusListener progress) {
  auto ask = frame_ask(args);
  if (!ask) co_return fail(ask.error());
  auto limits = fit_limits(args);
  if (!limits) co_return fail(limits.error());
  auto taking = client::take_picture(backend, *ask, focus_first, std::move(progress));
  auto taken = co_await std::move(taking);
  if (!taken) co_return error_result(taken.error().message);
  auto showing = show(backend, *taken, *limits);
  auto shown = co_await std::move(showing);
  if (!shown) co_return error_result(shown.error());
  std::string text = shown->line;
  if (!taken->focus_note.empty()) text += "; " + taken->focus_note;
  co_return tool_result(Json::array({std::move(shown->image), text_item(text)}));
}

asio::awaitable<Result<Json>> look_all(Backend& backend, const Json& args) {
  auto limits = fit_limits(args);
  if (!limits) co_return fail(limits.error());
  auto looking = client::look_all(backend);
  auto seen = co_await std::move(looking);
  if (!seen) co_return error_result(seen.error().message);
  if (seen->empty())
    co_return tool_result(Json::array({text_item("No devices: no webcam is plugged in and no network camera is registered.")}));
  Json content = Json::array();
  std::size_t failed = 0;
  for (auto& one : *seen) {
    if (!one.frame) {
      ++failed;
      content.push_back(text_item("device " + one.device + " (" + one.kind + "): no picture: " + one.frame.error().message));
      continue;
    }
    client::Picture picture{one.device, std::move(one.frame->jpeg), "", std::move(one.frame->facts)};
    auto showing = show(backend, picture, *limits);
    auto shown = co_await std::move(showing);
    if (!shown) {
      ++failed;
      content.push_back(text_item("device " + one.device + " (" + one.kind + "): no picture: " + shown.error()));
      continue;
    }
    content.push_back(text_item(shown->line));
    content.push_back(std::move(shown->image));
  }
  std::string summary = std::to_string(seen->size() - failed) + " of " + std::to_string(seen->size()) +
                        " devices gave a picture; each picture follows the line that names it.";
  content.insert(content.begin(), text_item(summary));
  co_return tool_result(std::move(content));
}

asio::awaitable<Result<Json>> watch(Backend& backend, const Json& args) {
  auto limits = fit_limits(args);
  if (!limits) co_return fail(limits.error());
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
  auto showing = show(backend, picture, *limits);
  auto shown = co_await std::move(showing);
  if (!shown) co_return error_result(shown.error());
  double waited = std::atof(watched->waited_ms.c_str()) / 1000.0;
  char when[64];
  std::snprintf(when, sizeof when, "%.1f s", waited);
  std::string text = std::string(still ? "The picture settled" : "The picture changed") + " after " + when +
                     " (difference " + watched->difference + ", " + watched->frames + " frames). " + shown->line;
  co_return tool_result(Json::array({std::move(shown->image), text_item(text)}));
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

Json no_arguments() { return {{"type", "object"}, {"properties", Json::object()}}; }

using Tool = asio::awaitable<Result<Json>> (*)(Backend&, const Json&, client::FocusListener);

// A tool that has no progress to tell.
template <asio::awaitable<Result<Json>> (*run)(Backend&, const Json&)>
asio::awaitable<Result<Json>> quiet(Backend& backend, const Json& args, client::FocusListener) {
  return run(backend, args);
}

}  // namespace

const Json& tool_list() {
  static const Json tools = Json::array({
      {{"name", "list_devices"},
       {"description",
        "List the cameras and other frame sources Glimmet can photograph, with the device id to pass to the other "
        "tools, their kind (camera, network, live) and whether their focus can be set from software."},
       {"inputSchema", no_arguments()}},
      {{"name", "look"},
       {"description",
        "Look through a camera: run the autofocus sweep when the camera can focus from software, then take one "
        "JPEG photo and return it as an image (scaled to max_side at " + model_quality() + "), with a note naming "
        "the device, the picture size and the focus result. Use this to see something in front of the computer."},
       {"inputSchema", frame_schema(DEVICE_TEXT)}},
      {{"name", "snap"},
       {"description",
        "Take one JPEG photo without refocusing (faster than look; use it when the focus is already right, for "
        "example for a series of pictures of the same scene). Scaled to max_side at " + model_quality() + "."},
       {"inputSchema", frame_schema(DEVICE_TEXT)}},
      {{"name", "look_all"},
       {"description",
        "See everything at once: one picture from every device (webcams, network cameras, phones, the screen), "
        "each after a line naming the device and when the picture was taken. A device that fails is reported in "
        "the text, not as an error. Use this first to find which camera shows what."},
       {"inputSchema", {{"type", "object"}, {"properties", sizing_properties()}}}},
      {{"name", "focus"},
       {"description",
        "Run the autofocus sweep on a webcam without taking a photo: reports the lens position it locked, the "
        "sharpness there, and whether the sharpness curve had one clear peak (focus found) or was flat."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"device", {{"type", "string"}, {"description", "Webcam id from list_devices; leave out for the default."}}}}}}}},
      {{"name", "add_source"},
       {"description",
        "Register a network camera (a phone IP-webcam app, an IP or RTSP camera) under a name; it then becomes "
        "the device net:NAME. Registering an existing name replaces its URL."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"name", {{"type", "string"}, {"description", "Letters, digits, - and _ only, e.g. phone."}}},
           {"url",
            {{"type", "string"},
             {"description", "http://, https:// or rtsp:// camera URL, e.g. http://192.168.1.50:8080/shot.jpg"}}}}},
         {"required", Json::array({"name", "url"})}}}},
      {{"name", "remove_source"},
       {"description", "Forget a registered network camera by its name (the part after net:)."},
       {"inputSchema",
        {{"type", "object"},
         {"properties", {{"name", {{"type", "string"}, {"description", "The source name, e.g. phone."}}}}},
         {"required", Json::array({"name"})}}}},
      {{"name", "list_sources"},
       {"description", "List the registered network cameras with their names and URLs."},
       {"inputSchema", no_arguments()}},
      {{"name", "watch"},
       {"description",
        "Wait for something to happen in front of a device instead of polling: takes frames at the device's own "
        "pace and returns the first picture that differs from the first one (until: change), or the first after "
        "the scene stopped moving for a second (until: still). Fails with a clear message when the timeout passes "
        "first. Use it to wait for a person, a delivery, a print to finish or a screen to settle."},
       {"inputSchema",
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
           {"max_bytes", sizing_properties()["max_bytes"]}}}}}},
      {{"name", "doctor"},
       {"description",
        "Check what stands between you and a picture: whether Glimmet runs, each webcam (permission, another "
        "program holding it, its modes, software focus), each registered network camera (reachable, gives a "
        "JPEG, how fast), the RTSP tools, the local-network address for pairing a phone and the config "
        "directory. One line per check; each failure says the one action that fixes it. Use it when a picture "
        "fails and the message does not say why."},
       {"inputSchema", no_arguments()}},
      {{"name", "discover"},
       {"description",
        "Find ONVIF IP cameras on the local network (takes about 3 seconds) and ask each for its snapshot and "
        "stream URLs, with the user name and password when given. Register one with add_source."},
       {"inputSchema",
        {{"type", "object"},
         {"properties",
          {{"user", {{"type", "string"}, {"description", "The cameras' user name, if they need one."}}},
           {"password", {{"type", "string"}, {"description", "The cameras' password."}}}}}}}},
  });
  return tools;
}

bool has_tool(const std::string& name) {
  for (const auto& tool : tool_list())
    if (tool["name"] == name) return true;
  return false;
}

asio::awaitable<Result<Json>> call_tool(const std::string& name, const Json& arguments, Backend& backend,
                                        client::FocusListener progress) {
  static const std::pair<const char*, Tool> TOOLS[] = {
      {"list_devices", quiet<list_devices>},
      {"look", [](Backend& b, const Json& a, client::FocusListener p) { return picture(b, a, true, std::move(p)); }},
      {"snap", [](Backend& b, const Json& a, client::FocusListener) { return picture(b, a, false, {}); }},
      {"look_all", quiet<look_all>},
      {"doctor", quiet<doctor>},
      {"watch", quiet<watch>},
      {"focus", focus},
      {"add_source", quiet<add_source>},
      {"remove_source", quiet<remove_source>},
      {"list_sources", quiet<list_sources>},
      {"discover", quiet<discover>},
  };
  for (const auto& [tool_name, tool] : TOOLS) {
    if (name != tool_name) continue;
    auto running = tool(backend, arguments, std::move(progress));
    co_return co_await std::move(running);
  }
  co_return fail("unknown tool '" + name + "'");
}

}  // namespace glimmet::mcp
