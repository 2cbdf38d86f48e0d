/*
 * Finds an embedded file's bytes by exact name; the first match wins, and no match gives an empty
 * view.
 */
#include "page/page_files.h"

namespace glimmet {

std::string_view embedded_file(std::string_view name) {
  for (const auto& file : embedded_files())
    if (file.name == name) return file.bytes;
  return {};
}

}  // namespace glimmet
