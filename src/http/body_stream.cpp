/*
 * A mutex-guarded queue between producers on any thread and one session coroutine, which polls it
 * with its own timer instead of being woken by the producers.
 */
#include "http/body_stream.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace glimmet::http {

void BodyStream::push(std::string piece) {
  std::lock_guard lock(mutex_);
  // Dropping pieces after finish() means that once next() reports the end, nothing can arrive
  // later.
  if (!finished_) pieces_.push_back(std::move(piece));
}

void BodyStream::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

boost::asio::awaitable<std::optional<std::string>> BodyStream::next(std::chrono::milliseconds poll) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!pieces_.empty()) {
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        co_return piece;
      }
      if (finished_) co_return std::nullopt;
    }
    timer.expires_after(poll);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace glimmet::http
