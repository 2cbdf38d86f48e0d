#pragma once
// The asynchronous runtime, built once by `run`, handed down through `App` and
// torn down in reverse:
//  - the io_context that the servers' listeners and background tasks run on;
//  - the connection threads: a few io_contexts with one thread each, which the
//    control plane deals its connections out to in turn. A connection lives on
//    one thread, so its handlers and timers need no strand, and the threads
//    share no queue or lock;
//  - a pool for blocking network work (snapshot fetches, pairing start, file
//    writes), awaited with `run_blocking`;
//  - a pool for CPU work (decoding, resizing and encoding pictures), awaited
//    with `run_blocking(runtime.cpu(), ...)`: a couple of threads at a lower
//    priority, so that pictures use few malloc arenas and connections are
//    answered first;
//  - the camera worker: one dedicated thread that runs camera jobs one at a
//    time in the order they came, awaited with `run_camera`. A webcam job waits
//    for the camera there, never on a shared thread, so network work keeps its
//    capacity however much camera work is queued. At most a few camera jobs
//    wait at once; a job whose client has gone is dropped before it starts.
// Blocking and CPU work never run on the io_context's or the connections' threads.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/result.h"

namespace glimmet {

namespace asio = boost::asio;

struct RuntimeSizes {
  std::size_t network_threads = 16;
  std::size_t connection_threads = 2;
  std::size_t cpu_threads = 2;
  std::size_t camera_queue = 8;  // camera jobs waiting or running at once
};

class Runtime {
 public:
  explicit Runtime(RuntimeSizes sizes = {});
  // Stops the pools and joins their threads (a running job finishes first).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& network() { return network_; }
  asio::thread_pool& camera() { return camera_; }
  asio::thread_pool& cpu() { return cpu_; }
  // The context for the next accepted connection, in turn.
  asio::io_context& connection_context();

  // A place in the camera queue, or false when it is full.
  bool enter_camera_queue();
  void leave_camera_queue();
  std::size_t camera_jobs() const { return camera_jobs_.load(); }

 private:
  RuntimeSizes sizes_;
  // One connection thread: its context runs until the runtime ends.
  struct Lane {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
  };

  asio::io_context io_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<std::size_t> next_lane_{0};
  asio::thread_pool network_;
  asio::thread_pool camera_;
  asio::thread_pool cpu_;
  std::atomic<std::size_t> camera_jobs_{0};
};

// The text of a background job that ended abnormally (threw or was cancelled).
std::string job_failure_text(std::exception_ptr error);

// Set when the client that asked for a job has gone; the job is then dropped.
using ClientGone = std::shared_ptr<const std::atomic<bool>>;

// Why a camera job gave no value.
struct CameraRefusal {
  enum Kind { Busy, Gone, Failed } kind;
  std::string text;
};

inline constexpr const char* CAMERA_BUSY =
    "The camera is busy with other requests; try again in a moment.";

namespace detail {

// The job's own coroutine. It owns the job through a plain function parameter:
// a coroutine lambda's captures live in the closure object, not in the
// coroutine frame, and g++ 12 lets that closure die before the job runs.
template <class T, class F>
asio::awaitable<std::optional<T>> blocking_job(std::shared_ptr<F> job) {
  co_return std::optional<T>((*job)());
}

template <class T, class F, class Pool>
asio::awaitable<Result<T>> await_blocking_job(Pool& pool, std::shared_ptr<F> job) {
  std::exception_ptr error;
  std::optional<T> value;
  try {
    // optional<T> keeps the completion value default-constructible.
    value = co_await asio::co_spawn(pool, blocking_job<T, F>(std::move(job)), asio::use_awaitable);
  } catch (...) {
    error = std::current_exception();
  }
  if (error || !value) co_return fail(job_failure_text(error));
  co_return std::move(*value);
}

// Gives the camera queue place back however the job ends.
struct QueuePlace {
  Runtime* runtime;
  ~QueuePlace() { runtime->leave_camera_queue(); }
};

template <class T, class F>
asio::awaitable<std::expected<T, CameraRefusal>> await_camera_job(Runtime& runtime, std::shared_ptr<F> job,
                                                                  ClientGone gone) {
  if (!runtime.enter_camera_queue()) co_return std::unexpected(CameraRefusal{CameraRefusal::Busy, CAMERA_BUSY});
  QueuePlace place{&runtime};
  // Checked on the camera thread just before the job would start.
  auto guarded = [job, gone]() -> std::optional<T> {
    if (gone && gone->load()) return std::nullopt;
    return std::optional<T>((*job)());
  };
  using G = decltype(guarded);
  auto ran = co_await await_blocking_job<std::optional<T>, G>(runtime.camera(), std::make_shared<G>(std::move(guarded)));
  if (!ran) co_return std::unexpected(CameraRefusal{CameraRefusal::Failed, ran.error()});
  if (!*ran) co_return std::unexpected(CameraRefusal{CameraRefusal::Gone, "the client has gone"});
  co_return std::move(**ran);
}

}  // namespace detail

// Runs `job` on `pool` (a runtime's blocking network pool or its CPU pool) and resumes the caller on its own
// executor when it is done. The job's value, or the description of how it
// failed. Not itself a coroutine: the job moves to the heap before any
// coroutine owns it.
// Build a job with captures as a named variable before the co_await
// (`auto job = [id] {...}; co_await run_blocking(std::move(job));`): g++ 12
// frees the captures of a closure made inside a co_await expression twice.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F>>> run_blocking(asio::thread_pool& pool, F job) {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "a blocking job returns a value");
  return detail::await_blocking_job<T, F>(pool, std::make_shared<F>(std::move(job)));
}

// Runs `job` on the camera worker of `runtime`, after the camera
// jobs queued before it. Refused at once (Busy) when the queue is full; dropped
// (Gone) when `gone` is set by the time its turn comes.
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F>, CameraRefusal>> run_camera(Runtime& runtime, F job, ClientGone gone = {}) {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "a camera job returns a value");
  return detail::await_camera_job<T, F>(runtime, std::make_shared<F>(std::move(job)), std::move(gone));
}

}  // namespace glimmet
