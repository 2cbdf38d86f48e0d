#include "base/runtime.h"

#include <boost/system/system_error.hpp>

namespace glimmet {

asio::thread_pool& blocking_pool() {
  // Camera work is serialised by the camera lock; the other threads serve
  // blocking network fetches, which may run many at once.
  static asio::thread_pool pool(16);
  return pool;
}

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
