#pragma once
// What the MCP tools share: their results, the readers of their arguments,
// the pieces of their input schemas and descriptions, and the entry each tool
// file gives the list (tools.cpp). Internal to src/mcp.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "client/backend.h"
#include "mcp/tools.h"

namespace glimmet::mcp {

using client::Backend;
using client::FrameAsk;

// One tool: its entry of tools/list (name, title, description, inputSchema,
// annotations, icons) and its call. A run fails (an error value, not a
// result) only when the arguments have the wrong shape.
using ToolRun = asio::awaitable<Result<Json>> (*)(Backend& backend, const Json& arguments, const ToolOptions& options,
                                                  client::FocusListener progress);
struct ToolEntry {
  const char* name;
  Json (*describe)(const ToolOptions& options);
  ToolRun run;
};

// The tools, each defined in its own file of src/mcp/tools.
extern const ToolEntry LIST_DEVICES_TOOL, LOOK_TOOL, SNAP_TOOL, LOOK_ALL_TOOL, FOCUS_TOOL, ADD_SOURCE_TOOL,
    REMOVE_SOURCE_TOOL, LIST_SOURCES_TOOL, WATCH_TOOL, DOCTOR_TOOL, DISCOVER_TOOL;

// --- results ---

Json text_item(const std::string& text);
Json image_item(std::string data);
Json tool_result(Json content, bool is_error = false);
Json error_result(const std::string& message);

// --- reading arguments ---

Result<std::string> optional_text(const Json& args, const char* name);
Result<std::string> required_text(const Json& args, const char* name);
// A whole number 0..4294967295 (640 or 640.0), or nothing when left out.
Result<std::optional<std::uint32_t>> optional_size(const Json& args, const char* name);
// `device`, `width` and `height` of a picture tool.
Result<FrameAsk> frame_ask(const Json& args);

// --- schemas and descriptions ---

// What a picture sized for a model is encoded at: "JPEG quality 85".
std::string model_quality();
// The `max_side` and `max_bytes` properties.
Json sizing_properties();
// The `save_to` property: a file or folder (`several`: a folder only).
Json save_to_property(bool several);
// The schema of look and snap: device, sizing, capture size (and save_to).
Json frame_schema(const char* device_text, const ToolOptions& options);
extern const char* const DEVICE_TEXT;
Json no_arguments();
// A tool's annotations: hints a client uses to decide what it may run
// without asking.
enum class Effect { ReadOnly, Changes, Destroys };
Json annotations(const char* title, Effect effect, bool idempotent, bool open_world);
Json tool(const char* name, const char* title, std::string description, Json input_schema, Json hints);
// What the descriptions of the picture tools say about their answers.
std::string picture_limits(const ToolOptions& options, bool several);

}  // namespace glimmet::mcp
