#pragma once
// Text helpers shared by the subsystems. Byte strings are std::string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glimmet {

// Removes leading and trailing white space as Unicode defines it (UTF-8 input).
std::string trim_unicode(std::string_view text);

// Removes leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view text);

// Parses an unsigned decimal number: an optional leading "+", then digits only,
// no spaces, value at most `max`. Nothing on any other text.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// Decodes UTF-8, replacing every invalid sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

std::string ascii_lower(std::string_view text);

// Equal but for the case of ASCII letters (header names, say).
bool ascii_iequals(std::string_view a, std::string_view b);

// Lower-cases UTF-8 text by Unicode's simple case mapping (one code point to one).
std::string unicode_lower(std::string_view text);

// Percent-encodes everything but unreserved characters (RFC 3986).
std::string percent_encode(std::string_view text);

// %XX becomes its byte; a "%" not followed by two hex digits stays as written.
// "+" stays "+" (form decoding turns it into a space first).
std::string percent_decode(std::string_view text);

// Text safe to write to a terminal: every control character (bytes below
// 0x20 and DEL; with `keep_line_breaks`, all but "\n") is written as \xNN,
// and every C1 control (U+0080 to U+009F) as \uNNNN; the rest is unchanged.
std::string escape_controls(std::string_view text, bool keep_line_breaks = false);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace glimmet
