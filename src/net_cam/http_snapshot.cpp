#include "net_cam/http_snapshot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "net_cam/jpeg_span.h"

namespace glimmet::net_cam {
namespace {

constexpr std::size_t READ_SIZE = 32 * 1024;
constexpr std::size_t INITIAL_BUFFER = 64 * 1024;

std::string system_text(int error) { return std::strerror(error); }

// An owned socket descriptor, closed when the fetch ends however it ends.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct UrlParts {
  std::string authority;  // what is connected to, e.g. 192.168.1.50:8080
  std::string host;       // the Host header: the authority up to its first ":"
  std::string path;       // the request target, query and fragment included
};

UrlParts split_url(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("http://").size());
  UrlParts parts;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    parts.authority = rest;
    parts.path = "/";
  } else {
    parts.authority = rest.substr(0, slash);
    parts.path = "/" + std::string(rest.substr(slash + 1));
  }
  parts.host = parts.authority.substr(0, parts.authority.find(':'));
  return parts;
}

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The addresses of "host:port": a literal IPv4 "a.b.c.d:p" or IPv6 "[x::y]:p"
// socket address as is, otherwise a resolver lookup of the host name. There is
// no default port.
Result<std::vector<Address>> resolve(const std::string& authority) {
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) return fail("invalid socket address (expected host:port)");
  std::string host = authority.substr(0, colon);
  auto port = parse_port(std::string_view(authority).substr(colon + 1));
  if (!port) return fail("invalid port value");

  Address literal;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1)
      return fail("invalid IPv6 socket address");
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    literal.length = sizeof(sockaddr_in6);
    return std::vector<Address>{literal};
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(*port);
    literal.length = sizeof(sockaddr_in);
    return std::vector<Address>{literal};
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(*port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return fail(rc == EAI_SYSTEM ? system_text(errno) : std::string(gai_strerror(rc)));
  std::vector<Address> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    Address address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return fail("the name resolved to no address");
  return addresses;
}

// A connect bounded by SOCKET_TIME_LIMIT, so that an address that drops
// packets does not hold the request for the system's minutes-long default.
Result<Socket> connect_bounded(const Address& address) {
  Socket socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return fail(system_text(errno));
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return fail(system_text(errno));
    pollfd waiting{socket.fd(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(SOCKET_TIME_LIMIT).count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(system_text(errno));
    if (ready == 0) return fail("connection timed out after 8s");
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(system_text(errno));
    if (error != 0) return fail(system_text(error));
  }
  int flags = fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(system_text(errno));
  return socket;
}

Result<Socket> connect_to(const std::string& authority) {
  auto addresses = resolve(authority);
  if (!addresses) return fail("cannot reach the camera at " + authority + ": " + addresses.error());
  std::string last_error;
  for (const Address& address : *addresses) {
    auto socket = connect_bounded(address);
    if (socket) return socket;
    last_error = socket.error();
  }
  return fail("cannot reach the camera at " + authority + ": " + last_error);
}

void set_time_limits(int fd) {
  timeval limit{};
  limit.tv_sec = SOCKET_TIME_LIMIT.count();
  // A failure to set either limit is ignored: the fetch works without it.
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("write request: timed out after 8s");
      return fail("write request: " + system_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Accepts the response when its status line (up to the first CR LF) holds " 200".
Status check_status(std::string_view buffer) {
  std::string line = utf8_lossy(buffer.substr(0, buffer.find("\r\n")));
  if (line.find(" 200") != std::string::npos) return {};
  return fail("the camera answered '" + trim_unicode(line) + "', not 200 OK");
}

}  // namespace

Result<std::string> http_snapshot(const std::string& url) {
  UrlParts parts = split_url(url);
  auto connected = connect_to(parts.authority);
  if (!connected) return fail(connected.error());
  Socket socket = std::move(*connected);
  set_time_limits(socket.fd());

  std::string request = "GET " + parts.path + " HTTP/1.1\r\nHost: " + parts.host +
                        "\r\nUser-Agent: glimmet\r\nAccept: image/jpeg\r\nConnection: close\r\n\r\n";
  if (auto written = write_all(socket.fd(), request); !written) return fail(written.error());

  std::string buffer;
  buffer.reserve(INITIAL_BUFFER);
  std::optional<std::size_t> body_start;
  std::size_t header_searched = 0;  // the CR LF CR LF search resumes here
  JpegScanner scanner;
  auto body = [&] { return std::string_view(buffer).substr(*body_start); };
  auto take_span = [&](const JpegScanner::Span& span) {
    return check_jpeg(std::string(body().substr(span.begin, span.end - span.begin)));
  };

  for (;;) {
    std::size_t old_size = buffer.size();
    buffer.resize(old_size + READ_SIZE);
    ssize_t n = ::recv(socket.fd(), buffer.data() + old_size, READ_SIZE, 0);
    int error = errno;
    buffer.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return fail("the camera did not send a frame in time (8s)");
      return fail("read from camera: " + system_text(error));
    }
    if (n == 0) break;

    if (!body_start) {
      auto end = buffer.find("\r\n\r\n", header_searched);
      if (end != std::string::npos) {
        if (auto status = check_status(buffer); !status) return fail(status.error());
        body_start = end + 4;
      } else {
        header_searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
      }
    }
    if (body_start) {
      if (auto span = scanner.scan(body())) return take_span(*span);
    }
    if (buffer.size() > MAX_RESPONSE_BYTES)
      return fail("read 25 MB without a complete JPEG frame — is this an MJPEG camera URL?");
  }

  if (!body_start) return fail("the camera sent no HTTP response");
  if (auto span = scanner.scan(body())) return take_span(*span);
  return fail("the camera closed the connection before sending a full JPEG");
}

}  // namespace glimmet::net_cam
