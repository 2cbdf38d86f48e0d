#pragma once
// One JPEG from a plain-HTTP camera: a snapshot URL, or the first frame of an
// MJPEG stream. Blocking socket I/O: run it on the blocking pool.
#include <chrono>
#include <string>

#include "base/result.h"

namespace glimmet::net_cam {

// Each single read and write may wait this long; so may the connection attempt.
inline constexpr std::chrono::seconds SOCKET_TIME_LIMIT{8};
// The whole of one fetch (connect, request, the frame), however the bytes
// trickle in: a camera that sends a little now and then cannot hold a thread.
inline constexpr std::chrono::seconds FETCH_TIME_LIMIT{20};
// More than this many bytes received without a complete JPEG is an error.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 25 * 1024 * 1024;

// One TCP connection, one GET with `Connection: close`, the first complete
// JPEG of the raw body as jpeg/jpeg_span.h reads it, with the standard Huffman
// tables added when it has none (headers are not interpreted beyond the " 200"
// of the status line). `url` begins with "http://". When its authority carries
// "user:password@" and the camera answers 401 with a Digest or Basic challenge,
// one more GET on a new connection carries the answer to it; messages show the
// authority with its password masked. A URL holding a control character is
// refused before anything is sent; a space goes out as %20.
Result<std::string> http_snapshot(const std::string& url);

}  // namespace glimmet::net_cam
