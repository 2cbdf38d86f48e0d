#pragma once
// The read end of a spawned child's pipe (spawn.h) as an Asio stream, awaited
// without holding a thread: a descriptor on Linux, a handle opened for
// overlapped reads on Windows.
#include "base/spawn.h"

#ifdef _WIN32
#include <boost/asio/windows/stream_handle.hpp>
namespace glimmet {
using ChildPipe = boost::asio::windows::stream_handle;
}
#else
#include <boost/asio/posix/stream_descriptor.hpp>
namespace glimmet {
using ChildPipe = boost::asio::posix::stream_descriptor;
}
#endif

namespace glimmet {

inline void* native_pipe(PipeHandle pipe, void*) { return reinterpret_cast<void*>(pipe); }
inline int native_pipe(PipeHandle pipe, int) { return static_cast<int>(pipe); }

// Takes ownership of `pipe`.
template <class Executor>
ChildPipe open_child_pipe(const Executor& executor, PipeHandle pipe) {
  return ChildPipe(executor, native_pipe(pipe, ChildPipe::native_handle_type{}));
}

}  // namespace glimmet
