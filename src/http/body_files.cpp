#include "http/body_files.h"

#include <algorithm>

namespace glimmet::http {

namespace {

bool same_body(const std::weak_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<const os::MemoryFile> BodyFiles::file_for(const std::shared_ptr<const std::string>& body) {
  if (!body || body->size() < SMALLEST) return nullptr;
  std::lock_guard lock(mutex_);
  // Bodies nobody holds any more are forgotten with their files.
  std::erase_if(entries_, [](const Entry& e) { return e.body.expired(); });
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return same_body(e.body, body); });
  if (found == entries_.end()) {
    if (entries_.size() >= keep_) entries_.erase(entries_.begin());
    entries_.push_back(Entry{body, nullptr});
    return nullptr;
  }
  if (!found->file) {
    // The copy is made under the lock: once per body, and bounded by its size.
    if (auto file = os::MemoryFile::copy_of(*body)) found->file = std::make_shared<const os::MemoryFile>(std::move(*file));
  }
  return found->file;
}

}  // namespace glimmet::http
