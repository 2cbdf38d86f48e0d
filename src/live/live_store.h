#pragma once
// The live frame store: one record per phone stream, holding only the most
// recent complete JPEG it sent. Nothing is queued, timed or persisted.
//
// Lock order: the table lock before a source's frame lock, never the other way.
// The pairing slot lock is never held together with the table lock.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace glimmet::live {

// A frame is a shared immutable buffer: readers take a pointer under the lock
// and never copy bytes while holding it.
using Frame = std::shared_ptr<const std::string>;

// A frame with the moment it arrived: the wall-clock time to report and the
// steady time to measure its age against.
struct ReceivedFrame {
  Frame frame;
  std::chrono::system_clock::time_point received_at;
  std::chrono::steady_clock::time_point received_steady;
};

class LiveSource {
 public:
  explicit LiveSource(std::string name) : name_(std::move(name)) {}
  LiveSource(const LiveSource&) = delete;
  LiveSource& operator=(const LiveSource&) = delete;

  const std::string& name() const { return name_; }
  bool connected() const { return connected_.load(); }

  // Replaces the latest frame (takes the frame lock). The caller has already
  // accepted the bytes as a JPEG.
  void push_frame(std::string bytes);
  // The latest frame, or nothing before the first push (takes the frame lock).
  // Later pushes never change a frame already returned.
  std::optional<Frame> latest_frame() const;
  // The same, with the time it arrived.
  std::optional<ReceivedFrame> latest_received() const;

 private:
  friend class LiveTable;
  const std::string name_;
  mutable std::mutex frame_lock_;
  Frame frame_;  // guarded by frame_lock_
  std::chrono::system_clock::time_point received_at_;    // guarded by frame_lock_
  std::chrono::steady_clock::time_point received_steady_;  // guarded by frame_lock_
  std::atomic<bool> connected_{true};
};

using LiveSourcePtr = std::shared_ptr<LiveSource>;

// The member `live` of App: name -> source, one entry per name, behind one lock.
class LiveTable {
 public:
  // Creates a connected, empty source and stores it under `name`, replacing any
  // entry of that name (takes the table lock).
  LiveSourcePtr open_live_source(const std::string& name);
  // Marks the source disconnected, then removes its entry if the entry is this
  // very source (takes the table lock).
  void close_live_source(const LiveSourcePtr& source);
  bool any_live_connected() const;
  std::optional<std::string> first_connected_live() const;
  // Looks `name` up exactly and copies its latest frame while holding the table
  // lock (table lock, then frame lock). Nothing for an unknown name or no frame.
  std::optional<Frame> latest_frame_of(const std::string& name) const;
  // The same, with the time the frame arrived.
  std::optional<ReceivedFrame> latest_received_of(const std::string& name) const;
  // Names of the connected sources, in the table's iteration order.
  std::vector<std::string> connected_names() const;

 private:
  mutable std::mutex table_lock_;
  std::unordered_map<std::string, LiveSourcePtr> sources_;  // guarded by table_lock_
};

inline void push_frame(const LiveSourcePtr& source, std::string bytes) { source->push_frame(std::move(bytes)); }
inline std::optional<Frame> latest_frame(const LiveSourcePtr& source) { return source->latest_frame(); }

}  // namespace glimmet::live
