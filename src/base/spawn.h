#pragma once
// Child processes that cannot outlive their work: each starts with nothing but
// its pipes (standard input reads nothing; standard output and error are pipes
// back to us), leads a process group of its own, and stays on a list until it
// is reaped, so that the exit path can end every group still running.
//
// spawn.cpp does this with posix_spawn and process groups; spawn_windows.cpp
// with CreateProcessW, an explicit list of inherited handles and a job object
// per child (closed, or ended with Glimmet, it takes the child's whole tree
// with it). The interface holds no system types.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace glimmet {

// The system's process id of a spawned child.
using ChildId = std::int64_t;
// A native handle of one pipe end (a descriptor, or a HANDLE opened for
// overlapped reads on Windows), never inherited by other children.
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

// Where the executable search path finds `program` (a bare name; on Windows
// ".exe" is added unless the name ends with it); nothing when it is not there.
std::optional<std::filesystem::path> find_program(const std::string& program);

enum class ChildState { running, ended, lost };

// Reaps the child without waiting when it has ended (it then leaves the list);
// `lost` when it is not ours to wait for (already reaped elsewhere). When it
// has ended and `exit_status` is given, that gets its exit status (on Linux
// 128 plus the signal for a child a signal ended).
ChildState poll_child(ChildId id, int* exit_status = nullptr);

// Kills the child's whole process group (its job on Windows) now; nothing
// when it is no longer listed.
void kill_child_group(ChildId id);

// Asks the child to stop as Ctrl+C would: an interrupt (SIGINT) to the child
// alone, which a command-line tool handles in its own way (`timeout` passes it
// on to its command). Windows has no such signal for a child without a
// console of ours: there the job is killed, as kill_child_group does. Nothing
// when it is no longer listed.
void interrupt_child(ChildId id);

// Kills the process group of every listed child, waits briefly for each to be
// reaped, and refuses spawns from then on. For the exit path.
void end_all_children();

}  // namespace glimmet
