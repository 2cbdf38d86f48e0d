#pragma once
// libjpeg's fatal errors, caught. libjpeg reports one by calling its error
// manager's error_exit, which must not return (its default ends the process);
// this one keeps the message and jumps back to the caller's setjmp, so that
// no library error ends the process or unwinds through libjpeg's C frames.
//
//   LibjpegTrap trap;
//   info.err = catch_errors(trap);
//   if (setjmp(trap.jump)) { destroy `info`; report trap.message; }
// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>

namespace glimmet::image {

struct LibjpegTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The error manager to give libjpeg: fatal errors into `trap`, and no
// message ever written to stderr (a decoder warns about damaged data, which
// a camera can send with every frame). Warnings are still counted in
// `num_warnings`.
jpeg_error_mgr* catch_errors(LibjpegTrap& trap);

}  // namespace glimmet::image
