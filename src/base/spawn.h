#pragma once
// Child processes that cannot outlive their work: each starts with nothing but
// its pipes (standard input reads nothing; standard output and error are pipes
// back to us), leads a process group of its own, and stays on a list until it
// is reaped, so that the exit path can end every group still running.
//
// The interface holds no system types, so that another system's version
// (CreateProcess and job objects) can sit beside this one.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace glimmet {

// The system's process id of a spawned child.
using ChildId = std::int64_t;
// A native handle of one pipe end (a descriptor here), close-on-exec.
using PipeHandle = std::intptr_t;

struct SpawnedChild {
  ChildId id = -1;
  PipeHandle out = -1;  // read end of the child's standard output; the caller closes it
  PipeHandle err = -1;  // read end of the child's standard error; the caller closes it
};

// Starts `program`, looked up through the executable search path, with `args`
// (after the program name). The system's error text when it cannot start, or
// when the process is already ending its children for good.
Result<SpawnedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args);

enum class ChildState { running, ended, lost };

// Reaps the child without waiting when it has ended (it then leaves the list);
// `lost` when it is not ours to wait for (already reaped elsewhere).
ChildState poll_child(ChildId id);

// Kills the child's whole process group now (nothing when it is no longer listed).
void kill_child_group(ChildId id);

// Kills the process group of every listed child, waits briefly for each to be
// reaped, and refuses spawns from then on. For the exit path.
void end_all_children();

}  // namespace glimmet
