#pragma once
// Runs one coroutine to its end on a private io_context and returns its value.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include <optional>

namespace glimmet::test {

// A pool for the blocking work of the functions under test that take one.
inline boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

template <class T>
T run_sync(boost::asio::awaitable<T> work, int threads = 1) {
  boost::asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out = std::move(value);
  });
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

}  // namespace glimmet::test
