#include "live/live_store.h"

namespace glimmet::live {

void LiveSource::push_frame(std::string bytes) {
  auto frame = std::make_shared<const std::string>(std::move(bytes));
  auto received_at = std::chrono::system_clock::now();
  auto received_steady = std::chrono::steady_clock::now();
  std::lock_guard lock(frame_lock_);
  frame_.swap(frame);
  received_at_ = received_at;
  received_steady_ = received_steady;
  // the previous frame is released after the lock, by `frame` going out of scope
}

std::optional<Frame> LiveSource::latest_frame() const {
  std::lock_guard lock(frame_lock_);
  if (!frame_) return std::nullopt;
  return frame_;
}

std::optional<ReceivedFrame> LiveSource::latest_received() const {
  std::lock_guard lock(frame_lock_);
  if (!frame_) return std::nullopt;
  return ReceivedFrame{frame_, received_at_, received_steady_};
}

LiveSourcePtr LiveTable::open_live_source(const std::string& name) {
  auto source = std::make_shared<LiveSource>(name);
  LiveSourcePtr displaced;
  {
    std::lock_guard lock(table_lock_);
    auto& slot = sources_[name];
    displaced.swap(slot);
    slot = source;
  }
  return source;
}

void LiveTable::close_live_source(const LiveSourcePtr& source) {
  source->connected_.store(false);
  LiveSourcePtr removed;
  std::lock_guard lock(table_lock_);
  auto it = sources_.find(source->name());
  if (it != sources_.end() && it->second == source) {
    removed = std::move(it->second);
    sources_.erase(it);
  }
}

bool LiveTable::any_live_connected() const {
  std::lock_guard lock(table_lock_);
  for (const auto& [name, source] : sources_)
    if (source->connected()) return true;
  return false;
}

std::optional<std::string> LiveTable::first_connected_live() const {
  std::lock_guard lock(table_lock_);
  for (const auto& [name, source] : sources_)
    if (source->connected()) return source->name();
  return std::nullopt;
}

std::optional<Frame> LiveTable::latest_frame_of(const std::string& name) const {
  std::lock_guard lock(table_lock_);
  auto it = sources_.find(name);
  if (it == sources_.end()) return std::nullopt;
  return it->second->latest_frame();
}

std::optional<ReceivedFrame> LiveTable::latest_received_of(const std::string& name) const {
  std::lock_guard lock(table_lock_);
  auto it = sources_.find(name);
  if (it == sources_.end()) return std::nullopt;
  return it->second->latest_received();
}

std::vector<std::string> LiveTable::connected_names() const {
  std::lock_guard lock(table_lock_);
  std::vector<std::string> names;
  for (const auto& [name, source] : sources_)
    if (source->connected()) names.push_back(source->name());
  return names;
}

}  // namespace glimmet::live
