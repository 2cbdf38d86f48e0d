#pragma once
// The end of a command's standard output: what was written is only known to
// have arrived once it has been flushed without error.
#include <string_view>

#include "base/result.h"

namespace glimmet {

// Flushes standard output (the C++ stream and the C stream under it); the
// system's words when anything written to it was lost (a full disk, a failing
// device). The stream stays open: the C++ runtime flushes it once more at exit.
Status flush_standard_output();

// The exit status of a command that ends now: `status` when it is already a
// failure (which the command has reported), else 0 when standard output
// flushed whole, and 1 after one line "{program}: could not write to standard
// output: {reason}" on standard error when it did not.
int exit_status_after_output(int status, std::string_view program);

}  // namespace glimmet
