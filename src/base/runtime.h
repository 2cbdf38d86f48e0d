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
#include <memory>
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

namespace detail {

// The job's own coroutine. It owns the job through a plain function parameter:
// a coroutine lambda's captures live in the closure object, not in the
// coroutine frame, and g++ 12 lets that closure die before the job runs.
template <class T, class F>
asio::awaitable<std::optional<T>> blocking_job(std::shared_ptr<F> job) {
  co_return std::optional<T>((*job)());
}

template <class T, class F>
asio::awaitable<Result<T>> await_blocking_job(std::shared_ptr<F> job) {
  std::exception_ptr error;
  std::optional<T> value;
  try {
    // optional<T> keeps the completion value default-constructible.
    value = co_await asio::co_spawn(blocking_pool(), blocking_job<T, F>(std::move(job)), asio::use_awaitable);
  } catch (...) {
    error = std::current_exception();
  }
  if (error || !value) co_return fail(job_failure_text(error));
  co_return std::move(*value);
}

}  // namespace detail

// Runs `job` on the blocking pool and resumes the caller on its own executor
// when it is done. The job's value, or the description of how it failed.
// Not itself a coroutine: the job moves to the heap before any coroutine owns it.
// Build a job with captures as a named variable before the co_await
// (`auto job = [id] {...}; co_await run_blocking(std::move(job));`): g++ 12
// frees the captures of a closure made inside a co_await expression twice.
template <class F>
asio::awaitable<Result<std::invoke_result_t<F>>> run_blocking(F job) {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "a blocking job returns a value");
  return detail::await_blocking_job<T, F>(std::make_shared<F>(std::move(job)));
}

}  // namespace glimmet
