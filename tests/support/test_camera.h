#pragma once
// A plain-socket HTTP camera on 127.0.0.1 for the network-camera tests and
// benchmarks. Each connection reads one request head, records its bytes and
// answers in the chosen way.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glimmet::test {

enum class CameraMode {
  Snapshot,            // 200 with Content-Length and the JPEG, then close
  Mjpeg,               // 200 multipart stream of numbered frames until the client goes
  MjpegOf,             // 200 multipart stream whose every part is the given bytes, until the client goes
  SplitReads,          // the header block's CR LF CR LF and the JPEG's FF D9 each cut across two sends
  Unauthorized,        // "HTTP/1.1 401 Unauthorized", then close
  Http10,              // "HTTP/1.0 200 OK", a part header before the JPEG and bytes after it
  HeadersThenClose,    // header block and half an image, then close
  CloseBeforeHeaders,  // a status line without the blank line, then close
  Silence,             // header block, then nothing until the camera is destroyed
  Flood,               // header block, then bytes without a JPEG until the client goes
};

// What a camera demands before it answers in its mode. Digest challenges use
// the realm, nonce and opaque of RFC 7616's worked example (section 3.9.1) and
// the algorithm named here; the camera checks the answer itself.
struct CameraAuth {
  enum class Kind { None, Basic, Digest, RejectAll };  // RejectAll: a Digest challenge no answer meets
  Kind kind = Kind::None;
  std::string algorithm = "MD5";
  std::string user = "Mufasa";
  std::string password = "Circle of Life";
};
inline constexpr const char* RFC7616_REALM = "http-auth@example.org";
inline constexpr const char* RFC7616_NONCE = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
inline constexpr const char* RFC7616_OPAQUE = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";

// A small real JPEG (tiny_jpeg.h) of `size` bytes, or of 161 when `size` is
// smaller; `seed` varies its comment.
std::string sample_jpeg(std::size_t size = 2048, int seed = 0);

class TestCamera {
 public:
  explicit TestCamera(CameraMode mode, std::string jpeg = sample_jpeg());
  TestCamera(CameraMode mode, CameraAuth auth, std::string jpeg = sample_jpeg());
  ~TestCamera();
  TestCamera(const TestCamera&) = delete;
  TestCamera& operator=(const TestCamera&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(const std::string& path = "/shot.jpg") const;
  // The raw request heads received so far (through the blank line).
  std::vector<std::string> requests() const;
  // Connections whose answer ended because the client closed its end.
  int closed_by_client() const { return closed_by_client_.load(); }
  // The frames an Mjpeg camera sends, in order.
  static std::string mjpeg_frame(int index);
  // Waits until a connection has been closed by the client (false after `seconds`).
  bool wait_closed_by_client(double seconds);

 private:
  void accept_loop();
  void serve(int fd);
  bool authorized(const std::string& head) const;

  CameraMode mode_;
  CameraAuth auth_;
  std::string jpeg_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> closed_by_client_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<int> open_fds_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

}  // namespace glimmet::test
