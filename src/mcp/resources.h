#pragma once
// Devices as MCP resources: one resource per device, `glimmet://device/{id}`,
// whose contents are a current frame of that device as a JPEG blob, sized for
// a model as the picture tools size it by default.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "client/backend.h"

namespace glimmet::mcp {

using Json = nlohmann::json;

// MCP's code for a resource that does not exist.
inline constexpr int RESOURCE_NOT_FOUND = -32002;
inline constexpr int INTERNAL_ERROR = -32603;

// A request the resources refuse: the JSON-RPC error code and its message.
struct ResourceRefusal {
  int code;
  std::string message;
};

template <class T>
using ResourceResult = std::expected<T, ResourceRefusal>;

// "glimmet://device/net:phone" for "net:phone"; anything but unreserved
// characters and ":" is percent-encoded.
std::string device_uri(const std::string& device);

// The resourceTemplates array of resources/templates/list: any device by id.
const Json& resource_templates();

// The result of resources/list: {"resources": [...]}.
boost::asio::awaitable<ResourceResult<Json>> list_resources(client::Backend& backend);

// The result of resources/read for `params` (which must hold a string `uri`).
boost::asio::awaitable<ResourceResult<Json>> read_resource(client::Backend& backend, const Json& params);

}  // namespace glimmet::mcp
