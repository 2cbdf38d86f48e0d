#include "mcp/tools/tool_kit.h"

#include "image/jpeg_fit.h"

namespace glimmet::mcp {

Json text_item(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

Json image_item(std::string data) { return {{"type", "image"}, {"data", std::move(data)}, {"mimeType", "image/jpeg"}}; }

Json tool_result(Json content, bool is_error) {
  return {{"content", std::move(content)}, {"isError", is_error}};
}

Json error_result(const std::string& message) { return tool_result(Json::array({text_item(message)}), true); }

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

// --- schemas and descriptions ---

std::string model_quality() { return "JPEG quality " + std::to_string(image::MODEL_QUALITY); }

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

Json no_arguments() { return {{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}}; }

// Destructive and idempotent mean something only for a tool that changes its
// world, so read-only tools leave them out.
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

}  // namespace glimmet::mcp
