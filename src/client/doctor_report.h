#pragma once
// The doctor's answer as lines for a person or a model: one line per check,
// ✓ or ✗, and after each ✗ the action that fixes it.
#include <string>

#include "client/api_client.h"

namespace glimmet::client {

// From the answer of GET /api/doctor.
std::string doctor_text(const Json& answer);

// The report when Glimmet does not answer at all: that one check failed.
Json not_running_report(const std::string& message);

}  // namespace glimmet::client
