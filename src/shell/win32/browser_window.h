#pragma once
// The page's window on Windows: Microsoft Edge in app mode (a window with the
// page alone, no tabs or address bar), else the default browser.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace glimmet::shell {

// msedge.exe from its App Paths registration (this user's, then the
// machine's), else from the Program Files folders; nothing when absent.
std::optional<std::filesystem::path> find_edge();

// Opens `url` ("http://127.0.0.1:7777/") in an Edge app window, falling back
// to the default browser; the system's text when neither starts.
Status open_page_window(const std::string& url);

}  // namespace glimmet::shell
