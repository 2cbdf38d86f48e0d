#pragma once
// Shared by the two HTTP servers' sessions (the control plane and the pairing
// server): a Beast request's target, split at "?", and its header fields with
// names in lower case, copied into the server's own request value. A template,
// so that only the sessions, which include Beast, instantiate it.
#include <string>
#include <string_view>

#include "base/text.h"

namespace glimmet::http {

template <class BeastRequest, class Out>
void copy_target_and_headers(const BeastRequest& in, Out& out) {
  std::string_view target(in.target().data(), in.target().size());
  auto q = target.find('?');
  out.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  for (const auto& field : in) {
    auto name = field.name_string();
    out.headers.emplace_back(ascii_lower(std::string_view(name.data(), name.size())), std::string(field.value()));
  }
}

}  // namespace glimmet::http
