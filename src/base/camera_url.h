#pragma once
// What a camera URL may hold before it is stored or used: a control character
// (below 0x20, or DEL) would end a request line or header early and start
// another, so such URLs are refused wherever they arrive and again where they
// are used (an older state.json may hold one); a space is percent-encoded.
#include <optional>
#include <string>
#include <string_view>

namespace glimmet {

// The sentence refusing `url` when it holds a control character; nothing when
// it holds none. The URL is shown with its password masked and each control
// character written as \xNN.
std::optional<std::string> url_control_refusal(std::string_view url);

// `url` with every space written as %20 (the rest unchanged).
std::string encode_spaces(std::string_view url);

}  // namespace glimmet
