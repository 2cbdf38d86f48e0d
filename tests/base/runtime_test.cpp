// run_blocking: the job runs on the blocking pool and its captures are
// destroyed exactly once (g++ 12 destroyed a coroutine's by-value function
// object twice, which freed captured strings twice).
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "base/runtime.h"

namespace glimmet {
namespace {

const std::string TEXT = "a text long enough to live on the heap, not in the string";

struct Counted {
  static inline std::atomic<int> live{0};
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(const Counted& o) : text(o.text) { ++live; }
  Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
  ~Counted() { --live; }
};

TEST(RunBlocking, RunsOffTheRuntimeAndDestroysCapturesOnce) {
  asio::io_context io;
  asio::thread_pool pool(2);
  std::thread::id runtime_thread, job_thread;
  std::size_t size = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        runtime_thread = std::this_thread::get_id();
        Counted captured(TEXT);
        auto job = [captured, &job_thread] {
          job_thread = std::this_thread::get_id();
          return captured.text.size();
        };
        auto result = co_await run_blocking(pool, std::move(job));
        if (result) size = *result;
      },
      asio::detached);
  io.run();
  EXPECT_EQ(size, TEXT.size());
  EXPECT_NE(job_thread, runtime_thread);
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(RunBlocking, AThrowingJobIsTheFailureText) {
  asio::io_context io;
  asio::thread_pool pool(2);
  Result<int> result = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto job = []() -> int { throw std::runtime_error("boom"); };
        result = co_await run_blocking(pool, std::move(job));
      },
      asio::detached);
  io.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the background job failed: boom");
}

// The CPU pool runs jobs off the caller's thread, and runtimes made and ended
// one after another start and stop cleanly: each CPU thread's start-up step
// waits on a shared count that must outlive the constructor which made it.
TEST(Runtime, CpuPoolRunsJobsAndRuntimesComeAndGo) {
  for (int i = 0; i < 20; ++i) {
    Runtime runtime(RuntimeSizes{2, 1, 2, 1});
    std::promise<std::thread::id> ran;
    asio::post(runtime.cpu(), [&ran] { ran.set_value(std::this_thread::get_id()); });
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace glimmet
