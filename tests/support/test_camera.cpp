#include "support/test_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

#include "support/tiny_jpeg.h"

namespace glimmet::test {
namespace {

using namespace std::chrono_literals;

// Sends all of `bytes`; false once the client has gone.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string hex_hash(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < size; ++i) {
    std::snprintf(two, sizeof(two), "%02x", out[i]);
    hex += two;
  }
  return hex;
}

// The value of the request head's Authorization header, if any.
std::optional<std::string> authorization_of(const std::string& head) {
  static const std::regex LINE("\r\nAuthorization: ([^\r]*)\r\n", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(head, m, LINE)) return std::nullopt;
  return m[1].str();
}

}  // namespace

std::string sample_jpeg(std::size_t size, int seed) {
  const std::size_t fixed = tiny_jpeg().size() + 4;  // the picture and one comment segment's head
  std::string comment;
  for (std::size_t i = 0; fixed + comment.size() < size || comment.size() < 16; ++i)
    comment.push_back(static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251));
  return tiny_jpeg(comment);
}

std::string TestCamera::mjpeg_frame(int index) { return sample_jpeg(1500 + static_cast<std::size_t>(index), index + 1); }

TestCamera::TestCamera(CameraMode mode, std::string jpeg) : TestCamera(mode, CameraAuth{}, std::move(jpeg)) {}

TestCamera::TestCamera(CameraMode mode, CameraAuth auth, std::string jpeg)
    : mode_(mode), auth_(std::move(auth)), jpeg_(std::move(jpeg)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("test camera cannot listen");
  socklen_t length = sizeof(address);
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestCamera::~TestCamera() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  for (auto& t : connections_) t.join();
}

std::string TestCamera::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TestCamera::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool TestCamera::wait_closed_by_client(double seconds) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return closed_by_client_ > 0; });
}

void TestCamera::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

bool TestCamera::authorized(const std::string& head) const {
  auto value = authorization_of(head);
  if (!value) return false;
  if (auth_.kind == CameraAuth::Kind::Basic) {
    std::string plain = auth_.user + ":" + auth_.password;
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                   reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())));
    return *value == "Basic " + encoded;
  }
  if (auth_.kind != CameraAuth::Kind::Digest || !value->starts_with("Digest ")) return false;
  std::map<std::string, std::string> p;
  static const std::regex PARAM("([a-z]+)=(\"([^\"]*)\"|[^, ]*)");
  for (std::sregex_iterator it(value->begin(), value->end(), PARAM), end; it != end; ++it)
    p[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
  std::string target = head.substr(4, head.find(' ', 4) - 4);  // "GET <target> HTTP/1.1"
  if (p["username"] != auth_.user || p["realm"] != RFC7616_REALM || p["nonce"] != RFC7616_NONCE ||
      p["opaque"] != RFC7616_OPAQUE || p["uri"] != target || p["algorithm"] != auth_.algorithm ||
      p["qop"] != "auth" || p["nc"] != "00000001" || p["cnonce"].empty())
    return false;
  std::string algorithm = auth_.algorithm;
  bool session = algorithm.ends_with("-sess");
  const EVP_MD* md = algorithm.starts_with("SHA-256") ? EVP_sha256() : EVP_md5();
  std::string ha1 = hex_hash(md, auth_.user + ":" + RFC7616_REALM + ":" + auth_.password);
  if (session) ha1 = hex_hash(md, ha1 + ":" + RFC7616_NONCE + ":" + p["cnonce"]);
  std::string ha2 = hex_hash(md, "GET:" + target);
  return p["response"] ==
         hex_hash(md, ha1 + ":" + RFC7616_NONCE + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
}

void TestCamera::serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::string head;
  char chunk[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }

  bool client_left = false;
  if (auth_.kind != CameraAuth::Kind::None && !authorized(head)) {
    std::string challenge =
        auth_.kind == CameraAuth::Kind::Basic
            ? "Basic realm=\"" + std::string(RFC7616_REALM) + "\""
            : "Digest realm=\"" + std::string(RFC7616_REALM) + "\", qop=\"auth, auth-int\", algorithm=" +
                  auth_.algorithm + ", nonce=\"" + RFC7616_NONCE + "\", opaque=\"" + RFC7616_OPAQUE + "\"";
    send_all(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge + "\r\nContent-Length: 0\r\n\r\n");
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
    return;
  }
  auto pause = [] { std::this_thread::sleep_for(150ms); };
  switch (mode_) {
    case CameraMode::Snapshot:
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg_.size()) +
                       "\r\nConnection: close\r\n\r\n" + jpeg_);
      break;
    case CameraMode::Mjpeg: {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n");
      for (int i = 0; !stopping_ && !client_left; ++i) {
        std::string frame = mjpeg_frame(i);
        client_left = !send_all(fd, "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                        std::to_string(frame.size()) + "\r\n\r\n" + frame + "\r\n");
        std::this_thread::sleep_for(20ms);
      }
      break;
    }
    case CameraMode::MjpegOf: {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n");
      while (!stopping_ && !client_left) {
        client_left = !send_all(fd, "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg_ + "\r\n");
        std::this_thread::sleep_for(20ms);
      }
      break;
    }
    case CameraMode::SplitReads: {
      std::size_t cut = jpeg_.size() - 1;  // between the FF and the D9
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r");
      pause();
      send_all(fd, "\n" + jpeg_.substr(0, cut));
      pause();
      send_all(fd, jpeg_.substr(cut) + "trailing bytes");
      pause();
      break;
    }
    case CameraMode::Unauthorized:
      send_all(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n");
      break;
    case CameraMode::Http10:
      send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n"
                   "--b\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg_ + "\r\n--b\r\n" + std::string("\xFF\xD8\xFF\xD9", 4));
      break;
    case CameraMode::HeadersThenClose:
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg_.substr(0, jpeg_.size() / 2));
      break;
    case CameraMode::CloseBeforeHeaders:
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n");
      break;
    case CameraMode::Silence: {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_.load(); });
      break;
    }
    case CameraMode::Flood: {
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n");
      std::string filler(64 * 1024, 'A');
      while (!stopping_ && !client_left) client_left = !send_all(fd, filler);
      break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (client_left) ++closed_by_client_;
    std::erase(open_fds_, fd);
  }
  changed_.notify_all();
  ::close(fd);
}

}  // namespace glimmet::test
