// watch: waits until the picture changes or settles, and answers that picture.
#include <cstdio>
#include <cstdlib>

#include "mcp/tools/picture_answer.h"
#include "mcp/tools/tool_kit.h"

namespace glimmet::mcp {
namespace {

Json describe(const ToolOptions&) {
  return tool("watch", "Watch for a change",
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
    annotations("Watch for a change", Effect::ReadOnly, false, true));
}

asio::awaitable<Result<Json>> run(Backend& backend, const Json& args, const ToolOptions&, client::FocusListener) {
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

}  // namespace

const ToolEntry WATCH_TOOL{"watch", describe, run};

}  // namespace glimmet::mcp
