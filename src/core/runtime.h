#pragma once
// The asynchronous runtime: one io_context served by a small pool of threads,
// and a separate pool for blocking work (camera, blocking sockets) that
// handlers await with `run_blocking`. Blocking work never runs on the
// io_context's own threads.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

#include "base/result.h"

namespace glimmet {

namespace asio = boost::asio;

// The process-wide pool for blocking work.
asio::thread_pool& blocking_pool();

// The text of a background job that ended abnormally (threw or was cancelled).
std::string job_failure_text(std::exception_ptr error);

// Runs `job` on the blocking pool and resumes the caller on its own executor
// when it is done. The job's value, or the description of how it failed.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F>>> run_blocking(F job) {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "a blocking job returns a value");
  std::exception_ptr error;
  std::optional<T> value;
  try {
    // optional<T> keeps the completion value default-constructible.
    // The spawned function captures only a pointer to `job`, which lives in
    // this frame until the co_await completes: g++ 12 destroys a coroutine's
    // by-value function object twice, harmless only for trivial captures.
    F* target = &job;
    value = co_await asio::co_spawn(
        blocking_pool(),
        [target]() -> asio::awaitable<std::optional<T>> { co_return std::optional<T>((*target)()); },
        asio::use_awaitable);
  } catch (...) {
    error = std::current_exception();
  }
  if (error || !value) co_return fail(job_failure_text(error));
  co_return std::move(*value);
}

}  // namespace glimmet
