#pragma once
// The files compiled into the binary at build time: the window page
// (index.html, app.js, style.css) and the application icon (glimmet.svg).
#include <string_view>
#include <vector>

namespace glimmet {

struct EmbeddedFile {
  std::string_view name;  // "index.html", ...
  std::string_view mime_type;
  std::string_view bytes;
};

const std::vector<EmbeddedFile>& embedded_files();

// One embedded file by name; empty when there is none.
std::string_view embedded_file(std::string_view name);

}  // namespace glimmet
