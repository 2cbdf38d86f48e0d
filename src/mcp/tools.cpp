#include "mcp/tools.h"

#include "base/redact.h"
#include "base/text.h"
#include "client/focus_summary.h"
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

Json frame_schema(const char* device_text) {
  return {{"type", "object"},
          {"properties",
           {{"device", {{"type", "string"}, {"description", device_text}}},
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

asio::awaitable<Result<Json>> picture(Backend& backend, const Json& args, bool focus_first) {
  auto ask = frame_ask(args);
  if (!ask) co_return fail(ask.error());
  auto taking = client::take_picture(backend, *ask, focus_first);
  auto taken = co_await std::move(taking);
  if (!taken) co_return error_result(taken.error().message);
  std::string text = "device " + taken->device + ", " + client::pixel_size_text(taken->jpeg) + ", " +
                     std::to_string(taken->jpeg.size()) + " bytes";
  if (!taken->focus_note.empty()) text += "; " + taken->focus_note;
  Json image = {{"type", "image"}, {"data", base64(taken->jpeg)}, {"mimeType", "image/jpeg"}};
  co_return tool_result(Json::array({std::move(image), text_item(text)}));
}

asio::awaitable<Result<Json>> focus(Backend& backend, const Json& args) {
  auto device = optional_text(args, "device");
  if (!device) co_return fail(device.error());
  auto focusing = backend.focus(*device);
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
        "JPEG photo and return it as an image, with a note naming the device, the picture size and the focus "
        "result. Use this to see something in front of the computer."},
       {"inputSchema", frame_schema(DEVICE_TEXT)}},
      {{"name", "snap"},
       {"description",
        "Take one JPEG photo without refocusing (faster than look; use it when the focus is already right, for "
        "example for a series of pictures of the same scene)."},
       {"inputSchema", frame_schema(DEVICE_TEXT)}},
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

asio::awaitable<Result<Json>> call_tool(const std::string& name, const Json& arguments, Backend& backend) {
  using Tool = asio::awaitable<Result<Json>> (*)(Backend&, const Json&);
  static const std::pair<const char*, Tool> TOOLS[] = {
      {"list_devices", list_devices},
      {"look", [](Backend& b, const Json& a) { return picture(b, a, true); }},
      {"snap", [](Backend& b, const Json& a) { return picture(b, a, false); }},
      {"focus", focus},
      {"add_source", add_source},
      {"remove_source", remove_source},
      {"list_sources", list_sources},
      {"discover", discover},
  };
  for (const auto& [tool_name, tool] : TOOLS) {
    if (name != tool_name) continue;
    auto running = tool(backend, arguments);
    co_return co_await std::move(running);
  }
  co_return fail("unknown tool '" + name + "'");
}

}  // namespace glimmet::mcp
