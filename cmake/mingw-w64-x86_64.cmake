# Cross-builds for Windows x64 with Debian's MinGW-w64 (posix thread model, so
# std::thread, std::mutex and std::condition_variable work), producing programs
# that need nothing but Windows itself: libgcc, libstdc++ and winpthreads are
# linked statically.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Libraries Debian has no MinGW packages for (OpenSSL, libjpeg-turbo, qrcodegen,
# GoogleTest, Google Benchmark) come from scripts/windows/build-deps, installed
# into GLIMMET_WINDOWS_DEPS (default build-windows/deps), which find_package,
# find_library and pkg-config search. Header-only Boost and nlohmann/json are
# taken from the host's /usr/include through a folder that holds only those two:
# the rest of /usr/include is glibc's and must never reach the cross compiler.
# Programs built here run through scripts/windows/wine-run (CMake's emulator),
# so ctest and gtest_discover_tests work as they do on Linux.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw_triple}-windres)
set(CMAKE_AR ${_mingw_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw_triple}-gcc-ranlib-posix CACHE FILEPATH "")

get_filename_component(_glimmet_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(GLIMMET_WINDOWS_DEPS "${_glimmet_root}/build-windows/deps" CACHE PATH
    "Prefix holding the cross-built libraries (scripts/windows/build-deps)")
# try_compile projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLIMMET_WINDOWS_DEPS)

# Headers and libraries only from the MinGW sysroot and the deps prefix;
# programs (nasm, perl, windres) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triple} "${GLIMMET_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config: the deps prefix's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${GLIMMET_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 API level for both the NT (_WIN32_WINNT) and user (WINVER) headers.
set(_windows_defines "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_C_FLAGS_INIT "${_windows_defines}")
set(CMAKE_CXX_FLAGS_INIT "${_windows_defines}")
set(CMAKE_RC_FLAGS_INIT "${_windows_defines}")

set(_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_static_runtime}")

# Boost and nlohmann/json from the host, and nothing else from /usr/include.
set(_host_headers "${CMAKE_BINARY_DIR}/mingw-host-include")
foreach(_lib IN ITEMS boost nlohmann)
  if(NOT EXISTS "/usr/include/${_lib}")
    message(FATAL_ERROR "/usr/include/${_lib} is missing: run scripts/install-deps")
  endif()
  if(NOT IS_SYMLINK "${_host_headers}/${_lib}")
    file(MAKE_DIRECTORY "${_host_headers}")
    file(CREATE_LINK "/usr/include/${_lib}" "${_host_headers}/${_lib}" SYMBOLIC)
  endif()
endforeach()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${_host_headers}")

# find_package(Boost) and find_package(nlohmann_json) as on Linux, pointing at
# that folder (the host's own nlohmann_json package would add /usr/include).
set(Boost_INCLUDE_DIR "${_host_headers}" CACHE PATH "Boost headers (host, header-only)")
set(_nlohmann_cmake "${_host_headers}/cmake/nlohmann_json")
if(NOT EXISTS "${_nlohmann_cmake}/nlohmann_jsonConfig.cmake")
  file(MAKE_DIRECTORY "${_nlohmann_cmake}")
  file(COPY /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake DESTINATION "${_nlohmann_cmake}")
  file(WRITE "${_nlohmann_cmake}/nlohmann_jsonConfig.cmake"
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${_host_headers}\")
endif()
")
endif()
set(nlohmann_json_DIR "${_nlohmann_cmake}" CACHE PATH "nlohmann_json package (host, header-only)")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_glimmet_root}/scripts/windows/wine-run")
