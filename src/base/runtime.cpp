#include "base/runtime.h"

#include <boost/system/system_error.hpp>

namespace glimmet {
Runtime::Runtime(RuntimeSizes sizes) : sizes_(sizes), network_(sizes.network_threads), camera_(1) {}

Runtime::~Runtime() {
  io_.stop();
  network_.join();
  camera_.join();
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
