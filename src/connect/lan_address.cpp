#include "connect/lan_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glimmet::connect {
namespace {

const char* const NO_LAN_ADDRESS = "could not find this machine's address on the local network — is Wi-Fi connected?";

// Any routable public address selects the outgoing route; nothing is sent to it.
const char* const ROUTE_PROBE = "8.8.8.8";

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> find_lan_address() {
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return fail(NO_LAN_ADDRESS);

  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail(NO_LAN_ADDRESS);

  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(80);
  ::inet_pton(AF_INET, ROUTE_PROBE, &probe.sin_addr);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe) != 0) return fail(NO_LAN_ADDRESS);

  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return fail(NO_LAN_ADDRESS);
  std::uint32_t host = ntohl(local.sin_addr.s_addr);
  if ((host >> 24) == 127 || host == 0) return fail(NO_LAN_ADDRESS);

  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fail(NO_LAN_ADDRESS);
  return std::string(text);
}

}  // namespace glimmet::connect
