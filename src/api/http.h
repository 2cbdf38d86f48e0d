#pragma once
// The control plane's view of the HTTP layer: its request and response values,
// and the failure value of every endpoint.
#include <nlohmann/json.hpp>
#include <string>

#include "http/message.h"

namespace glimmet::api {

using http::Method;
using http::Request;
using http::Response;

// The failure value of every endpoint: a status and a message, answered as
// {"error": message} with content type application/json.
struct ApiError {
  unsigned status;
  std::string message;
};

inline Response to_response(const ApiError& error) {
  return Response::json(nlohmann::json{{"error", error.message}}, error.status);
}

}  // namespace glimmet::api
