// look and snap: one picture of a device, after a focus check (look) or
// without one (snap), sized to fit its answer.
#include "mcp/tools/picture_answer.h"
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

Json look_schema(const ToolOptions& options) {
  Json schema = frame_schema(DEVICE_TEXT, options);
  schema["properties"]["refocus"] = {
      {"type", "boolean"}, {"description", "Sweep the focus even when the last sweep still holds (default false)."}};
  return schema;
}

Json describe_look(const ToolOptions& options) {
  return tool("look", "Look (focus, then photograph)",
    "Look through a camera: take one JPEG photo with a good focus, with a note naming the device, the "
    "picture size and the focus. A camera that can focus from software keeps the focus of its last "
    "autofocus sweep while the picture stays about as sharp as right after it (the note gives both "
    "sharpness figures); it is swept first when there was no sweep, the lens was moved, the picture grew "
    "clearly less sharp, or refocus is true. Use this to see something in front of the computer." +
        picture_limits(options, false),
    look_schema(options), annotations("Look (focus, then photograph)", Effect::ReadOnly, true, true));
}

Json describe_snap(const ToolOptions& options) {
  return tool("snap", "Snap a photo",
    "Take one JPEG photo without refocusing (faster than look; use it when the focus is already right, for "
    "example for a series of pictures of the same scene)." + picture_limits(options, false),
    frame_schema(DEVICE_TEXT, options), annotations("Snap a photo", Effect::ReadOnly, true, true));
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

asio::awaitable<Result<Json>> look(Backend& backend, const Json& args, const ToolOptions& options,
                                   client::FocusListener progress) {
  return picture(backend, args, options, true, std::move(progress));
}

asio::awaitable<Result<Json>> snap(Backend& backend, const Json& args, const ToolOptions& options,
                                   client::FocusListener) {
  return picture(backend, args, options, false, {});
}

}  // namespace

const ToolEntry LOOK_TOOL{"look", describe_look, look};
const ToolEntry SNAP_TOOL{"snap", describe_snap, snap};

}  // namespace glimmet::mcp
