#include "base/runtime.h"

#include <boost/system/system_error.hpp>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/os.h"

namespace glimmet {
Runtime::Runtime(RuntimeSizes sizes)
    : sizes_(sizes), network_(sizes.network_threads), camera_(1), cpu_(std::max<std::size_t>(sizes.cpu_threads, 1)) {
  for (std::size_t i = 0; i < std::max<std::size_t>(sizes.connection_threads, 1); ++i) {
    auto lane = std::make_unique<Lane>();
    lane->thread = std::thread([io = &lane->io] { io->run(); });
    lanes_.push_back(std::move(lane));
  }
  // Each CPU thread lowers its own priority, so that connections are answered
  // first however much picture work runs: one job a thread, each held until
  // all have started, so that no thread takes two. The count is shared: a job
  // may still be leaving its wait when this constructor's wait has returned.
  struct StartLine {
    std::mutex mutex;
    std::condition_variable all_there;
    std::size_t waiting;
  };
  auto line = std::make_shared<StartLine>();
  line->waiting = std::max<std::size_t>(sizes.cpu_threads, 1);
  auto all_there = [line] { return line->waiting == 0; };
  for (std::size_t i = line->waiting; i > 0; --i)
    asio::post(cpu_, [line, all_there] {
      os::lower_thread_priority();
      std::unique_lock lock(line->mutex);
      if (--line->waiting == 0) line->all_there.notify_all();
      line->all_there.wait(lock, all_there);
    });
  std::unique_lock lock(line->mutex);
  line->all_there.wait(lock, all_there);
}

Runtime::~Runtime() {
  io_.stop();
  for (auto& lane : lanes_) {
    lane->io.stop();
    if (lane->thread.get_id() == std::this_thread::get_id()) {
      // The last owner let go from a handler on this very thread: its
      // context is still running below us, so it is left to the process.
      lane->thread.detach();
      (void)lane.release();
    } else {
      lane->thread.join();
    }
  }
  network_.join();
  camera_.join();
  cpu_.join();
}

asio::io_context& Runtime::connection_context() {
  return lanes_[next_lane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size()]->io;
}

bool Runtime::enter_camera_queue() {
  std::size_t jobs = camera_jobs_.load();
  do {
    if (jobs >= sizes_.camera_queue) return false;
  } while (!camera_jobs_.compare_exchange_weak(jobs, jobs + 1));
  return true;
}

void Runtime::leave_camera_queue() { --camera_jobs_; }

std::string job_failure_text(std::exception_ptr error) {
  if (!error) return "the background job was cancelled";
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return "the background job was cancelled";
    return std::string("the background job failed: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("the background job failed: ") + e.what();
  } catch (...) {
    return "the background job failed with an unknown error";
  }
}

}  // namespace glimmet
