// focus: an autofocus sweep without a picture.
#include "client/focus_summary.h"
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

Json describe(const ToolOptions&) {
  return tool("focus", "Focus a webcam",
    "Run the autofocus sweep on a webcam without taking a photo: moves the lens and leaves it where the "
    "picture is sharpest, then reports that position, the sharpness there and whether the sharpness curve "
    "had one clear peak (focus found) or was flat.",
    {{"type", "object"},
     {"properties",
      {{"device", {{"type", "string"}, {"description", "Webcam id from list_devices; leave out for the default."}}}}}},
    annotations("Focus a webcam", Effect::Changes, true, false));
}

asio::awaitable<Result<Json>> run(Backend& backend, const Json& args, const ToolOptions&, client::FocusListener progress) {
  auto device = optional_text(args, "device");
  if (!device) co_return fail(device.error());
  auto focusing = backend.focus(*device, std::move(progress));
  auto answer = co_await std::move(focusing);
  if (!answer) co_return error_result(answer.error().message);
  co_return tool_result(Json::array({text_item(client::focus_line(*answer))}));
}

}  // namespace

const ToolEntry FOCUS_TOOL{"focus", describe, run};

}  // namespace glimmet::mcp
