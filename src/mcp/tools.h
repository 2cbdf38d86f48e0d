#pragma once
// The tools Glimmet offers a model over MCP. Each one is a call (or two) to the
// control plane's operations through a Backend (over HTTP for `glimmet mcp`,
// in-process for /mcp); a failure of the service is a tool result with isError
// set, carrying the service's message.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "client/backend.h"

namespace glimmet::mcp {

namespace asio = boost::asio;

using Json = nlohmann::json;

// Pictures are sized for a model unless asked otherwise: models scale anything
// above about 1568 pixels on the long side down anyway, and desktop clients
// refuse a tool result above 1,048,576 characters, so a whole answer (its
// pictures as base64 and its text, as sent) stays within DEFAULT_MAX_BYTES.
inline constexpr std::uint32_t DEFAULT_MAX_SIDE = 1568;
inline constexpr std::uint32_t DEFAULT_MAX_BYTES = 1'000'000;

// The most bytes whose base64 takes at most `chars` characters (at least 1:
// a limit of 0 would mean none).
inline std::size_t bytes_within(std::size_t chars) { return std::max<std::size_t>(1, chars / 4 * 3); }

// What the tools may do in this process besides calling the backend.
// `glimmet mcp` runs as the user in a process of its own, started by the
// user's client, and writes the pictures it is asked to save (`save_to`); the
// control plane's /mcp does not: any local program may post to it, and the
// service writing files where a request says is not a power it should lend.
struct ToolOptions {
  bool save_pictures = false;
};

// The `tools` array of tools/list: name, title, description, inputSchema,
// annotations and icons; `save_to` is offered only with save_pictures.
const Json& tool_list(const ToolOptions& options);

// True when `name` is one of the tools.
bool has_tool(const std::string& name);

// The icons of the server and its tools: the Glimmet mark as a data URL.
const Json& glimmet_icons();

// Runs the tool with `arguments` (an object) through `backend`. Arguments of
// the wrong shape fail with their description (invalid_arguments_result
// makes that a result); everything else, including the service's refusals,
// is a CallToolResult. `progress`, when set, hears how a focus sweep (of
// `focus` and `look`) advances.
asio::awaitable<Result<Json>> call_tool(const std::string& name, const Json& arguments, client::Backend& backend,
                                        const ToolOptions& options, client::FocusListener progress = {});

// The CallToolResult (isError) that tells the model how its arguments to
// `tool` were wrong, so that it can correct them.
Json invalid_arguments_result(const std::string& tool, const std::string& problem);

}  // namespace glimmet::mcp
