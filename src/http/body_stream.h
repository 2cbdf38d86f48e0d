#pragma once
// A response body written while it is still being produced (server-sent
// events): producers on any thread push pieces, and the session writes each
// as an HTTP chunk soon after it arrives, ending the body at finish().
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace glimmet::http {

class BodyStream {
 public:
  // Both may be called on any thread. Pieces pushed after finish() are dropped.
  void push(std::string piece);
  void finish();

  // The session's side: the next piece, or nothing once the stream is
  // finished and every piece was taken. Looks for pieces every `poll`, so
  // that no other thread ever touches the session's timer.
  boost::asio::awaitable<std::optional<std::string>> next(
      std::chrono::milliseconds poll = std::chrono::milliseconds(20));

 private:
  std::mutex mutex_;
  std::deque<std::string> pieces_;
  bool finished_ = false;
};

// Finishes a stream when it goes out of scope, on every path.
class FinishOnExit {
 public:
  explicit FinishOnExit(BodyStream& stream) : stream_(stream) {}
  FinishOnExit(const FinishOnExit&) = delete;
  FinishOnExit& operator=(const FinishOnExit&) = delete;
  ~FinishOnExit() { stream_.finish(); }

 private:
  BodyStream& stream_;
};

}  // namespace glimmet::http
