#include "mcp/tools.h"

#include "base/text.h"
#include "mcp/tools/tool_kit.h"
#include "page/page_files.h"

namespace glimmet::mcp {

namespace {

// The tools in the order tools/list gives them; each is defined in a file of
// its own in src/mcp/tools.
const ToolEntry* const TOOLS[] = {
    &LIST_DEVICES_TOOL, &LOOK_TOOL,         &SNAP_TOOL,   &LOOK_ALL_TOOL, &FOCUS_TOOL,    &ADD_SOURCE_TOOL,
    &REMOVE_SOURCE_TOOL, &LIST_SOURCES_TOOL, &WATCH_TOOL, &DOCTOR_TOOL,   &DISCOVER_TOOL,
};

Json make_tool_list(const ToolOptions& options) {
  Json list = Json::array();
  for (const ToolEntry* tool : TOOLS) list.push_back(tool->describe(options));
  return list;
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
  for (const ToolEntry* tool : TOOLS) {
    if (name != tool->name) continue;
    auto running = tool->run(backend, arguments, options, std::move(progress));
    co_return co_await std::move(running);
  }
  co_return fail("unknown tool '" + name + "'");
}

}  // namespace glimmet::mcp
