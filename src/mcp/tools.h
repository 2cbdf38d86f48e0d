#pragma once
// The tools Glimmet offers a model over MCP. Each one is a call (or two) to the
// running Glimmet's HTTP API through the command-line client; a failure of the
// service is a tool result with isError set, carrying the service's message.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"

namespace glimmet::mcp {

using Json = nlohmann::json;

// The `tools` array of tools/list: name, description, inputSchema.
const Json& tool_list();

// True when `name` is one of the tools.
bool has_tool(const std::string& name);

// Runs the tool with `arguments` (an object) against the control plane on
// `port`. Arguments of the wrong shape fail with the -32602 description;
// everything else, including the service's refusals, is a CallToolResult.
Result<Json> call_tool(const std::string& name, const Json& arguments, std::uint16_t port);

// Standard base64 with padding.
std::string base64(const std::string& bytes);

}  // namespace glimmet::mcp
