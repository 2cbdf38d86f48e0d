#pragma once
// In-memory file copies of shared answer bodies. A live frame is held once
// and asked for by many readers; from its second request on it is sent from a
// sealed memory file, so the system hands the same pages to every connection
// instead of copying the frame out of this process each time. A body asked for
// once costs nothing extra.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/os.h"

namespace glimmet::http {

class BodyFiles {
 public:
  // Bodies smaller than this are sent from memory: a copy costs less than a file.
  static constexpr std::size_t SMALLEST = 64 * 1024;

  // `keep`: how many bodies are remembered at once (the oldest goes first).
  explicit BodyFiles(std::size_t keep = 16) : keep_(keep) {}

  // The file holding `body` when it has been asked for before and is large
  // enough; nothing otherwise, or where the system has no memory files.
  std::shared_ptr<const os::MemoryFile> file_for(const std::shared_ptr<const std::string>& body);

 private:
  struct Entry {
    std::weak_ptr<const std::string> body;
    std::shared_ptr<const os::MemoryFile> file;  // made at the second request
  };

  std::mutex mutex_;
  std::vector<Entry> entries_;  // oldest first
  std::size_t keep_;
};

}  // namespace glimmet::http
