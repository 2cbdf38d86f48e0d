#pragma once
// One frame from an RTSP camera: a `gst-launch-1.0` run that writes decoded
// pictures as JPEG files into a fresh directory, ended as soon as the stream
// has settled (its third picture begun) and at the latest after six seconds
// (under `timeout` on Linux; bounded by Glimmet itself on Windows); the newest
// whole picture is the frame. The child is awaited without holding a thread.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glimmet::net_cam {

// Numbers the runs of this process; the value before the increment names a
// run's directory "glimmet-rtsp-{pid}-{n}" in the system's temporary directory,
// private to this user.
inline std::atomic<std::uint64_t> RTSP_RUN_COUNTER{0};

// The launcher's arguments after its program name: quiet, end-of-stream on
// interrupt, rtspsrc from `url`, decoded, converted and written as JPEG files
// named by `file_pattern` (the newest four kept).
std::vector<std::string> rtsp_launcher_args(std::string_view url, std::string_view file_pattern);

// Linux: the child's argument list after the program name `timeout`: the
// kill-after option ("-k", "4"), then the 20 arguments of the capture.
std::vector<std::string> rtsp_command_args(std::string_view url, std::string_view file_pattern);

// A property assignment that gst-launch reads as one value whatever `value`
// holds: name=value with `\` and `'` escaped by a backslash, or, when the
// value is empty, ends with `\` or holds `"` or white space other than spaces,
// name="value" with `"` and `\` escaped.
std::string launch_property(std::string_view name, std::string_view value);

boost::asio::awaitable<Result<std::string>> rtsp_snapshot(boost::asio::thread_pool& pool, std::string url);

// Removes the directories of the runs still under way. For the exit path,
// after the children have been ended.
void remove_unfinished_rtsp_runs();

// Removes the run directories a Glimmet that has since died left behind (a
// crash skips the exit path): in the temporary directory, those named
// "glimmet-rtsp-{pid}-{n}" that are real directories of this user and whose
// process no longer runs. For start-up.
void remove_stale_rtsp_runs();

}  // namespace glimmet::net_cam
