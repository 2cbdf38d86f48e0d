#pragma once
// The doctor: what stands between an agent and a picture on this machine, one
// check at a time, each failure with the one action that fixes it.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "state/app.h"

namespace glimmet::api {

// {"ok": all passed, "checks": [{"check": ..., "ok": ..., "detail": ..., "fix": ...}]}
// (`fix` only on failures). Every step is bounded: a network source by its
// fetch's own limits, a program by `timeout`.
boost::asio::awaitable<nlohmann::json> doctor(AppHandle app);

}  // namespace glimmet::api
