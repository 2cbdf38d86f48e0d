#pragma once
// Errors are values: an operation returns its value or the user-facing message.
// The HTTP status that goes with a message is chosen only at the endpoint.
#include <expected>
#include <string>
#include <utility>

namespace glimmet {

template <class T>
using Result = std::expected<T, std::string>;

// The "nothing, or an error message" of operations without a value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace glimmet
