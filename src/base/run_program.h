#pragma once
// A short-lived program run to its end, for commands that hand a task to
// another tool (`claude mcp add`): what it wrote and how it ended, bounded in
// time. Spawned through spawn.h, so it inherits nothing but its pipes and
// dies with us.
#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace glimmet {

struct ProgramRun {
  int status = -1;        // its exit status; -1 when it was stopped at the limit
  std::string out, err;   // its standard output and error (the last 64 KiB of each)
};

// Runs `program` (looked up through the search path) with `args` and waits
// for it, at most `limit`; then its whole group is ended. Fails when it cannot
// be started.
Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit);

}  // namespace glimmet
