#include "base/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace glimmet {

Status flush_standard_output() {
  errno = 0;
  std::cout.flush();
  bool flushed = std::fflush(stdout) == 0;
  // The stream states also keep a write that failed earlier.
  bool lost = !flushed || !std::cout || std::ferror(stdout) != 0;
  if (!lost) return {};
  int err = errno;
  return fail(err != 0 ? std::strerror(err) : "a write failed");
}

int exit_status_after_output(int status, std::string_view program) {
  auto flushed = flush_standard_output();
  if (status != 0) return status;
  if (flushed) return 0;
  std::cerr << program << ": could not write to standard output: " << flushed.error() << "\n";
  return 1;
}

}  // namespace glimmet
