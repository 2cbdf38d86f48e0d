# Turns the phone pages into a C++ source: cmake -DOUT=... -DCAMERA=... -DMANUAL=... -P embed_pages.cmake
file(READ "${CAMERA}" camera)
file(READ "${MANUAL}" manual)
set(delim "glimmet_page")
string(FIND "${camera}${manual}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "a page contains the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp" "// Generated from src/connect/pages at build time; edit the HTML files.\n"
  "#include \"connect/phone_routes.h\"\n\nnamespace glimmet::connect {\n\n"
  "const std::string_view CAMERA_PAGE = R\"${delim}(${camera})${delim}\";\n\n"
  "const std::string_view MANUAL_PAGE = R\"${delim}(${manual})${delim}\";\n\n"
  "}  // namespace glimmet::connect\n")
file(RENAME "${OUT}.tmp" "${OUT}")
