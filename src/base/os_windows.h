#pragma once
// What the Windows files of every subsystem share on top of os.h: text
// between UTF-8 and the system's UTF-16, and the last error in its words.
// Windows only (implemented in os_windows.cpp).
#include <string>
#include <string_view>

namespace glimmet::os {

std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view wide);

// The system's words for GetLastError().
std::string last_error_text();

}  // namespace glimmet::os
