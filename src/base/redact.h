#pragma once
// Camera URLs may carry a user name and password ("http://user:pass@host/...").
// Anything that shows a URL or an authority to a caller shows it through this
// helper, so that the password never leaves the process in an answer.
#include <string>
#include <string_view>

namespace glimmet {

// `url_or_authority` with the password of its user information replaced by
// "***"; the user name and everything else stay as written. The authority is
// the text after "://" (or from the start when there is none) up to the first
// "/", and its user information is what precedes its last "@". Text without a
// password comes back unchanged.
std::string redact_password(std::string_view url_or_authority);

}  // namespace glimmet
