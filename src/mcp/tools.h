#pragma once
// The tools Glimmet offers a model over MCP. Each one is a call (or two) to the
// control plane's operations through a Backend (over HTTP for `glimmet mcp`,
// in-process for /mcp); a failure of the service is a tool result with isError
// set, carrying the service's message.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "client/backend.h"

namespace glimmet::mcp {

namespace asio = boost::asio;

using Json = nlohmann::json;

// Pictures are sized for a model unless asked otherwise: models scale anything
// above about 1568 pixels on the long side down anyway, and clients cap the
// size of a tool result.
inline constexpr std::uint32_t DEFAULT_MAX_SIDE = 1568;
inline constexpr std::uint32_t DEFAULT_MAX_BYTES = 1'000'000;

// The `tools` array of tools/list: name, description, inputSchema.
const Json& tool_list();

// True when `name` is one of the tools.
bool has_tool(const std::string& name);

// Runs the tool with `arguments` (an object) through `backend`. Arguments of
// the wrong shape fail with the -32602 description; everything else,
// including the service's refusals, is a CallToolResult. `progress`, when
// set, hears how a focus sweep (of `focus` and `look`) advances.
asio::awaitable<Result<Json>> call_tool(const std::string& name, const Json& arguments, client::Backend& backend,
                                        client::FocusListener progress = {});

}  // namespace glimmet::mcp
