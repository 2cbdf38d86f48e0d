#include "connect/lan_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/os.h"

namespace glimmet::connect {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

const char* const NO_LAN_ADDRESS = "could not find this machine's address on the local network — is Wi-Fi connected?";

// Any routable public address selects the outgoing route; nothing is sent to it.
const char* const ROUTE_PROBE = "8.8.8.8";

}  // namespace

// The address the system would send from towards the probe address: a UDP
// socket "connected" there learns its local end without sending a packet.
Result<std::string> find_lan_address() {
  asio::io_context io;
  udp::socket sock(io);
  boost::system::error_code ec;
  sock.open(udp::v4(), ec);
  if (ec) return fail(NO_LAN_ADDRESS);
  os::keep_from_children(static_cast<std::intptr_t>(sock.native_handle()));
  sock.connect(udp::endpoint(asio::ip::make_address_v4(ROUTE_PROBE), 80), ec);
  if (ec) return fail(NO_LAN_ADDRESS);
  auto local = sock.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return fail(NO_LAN_ADDRESS);
  auto address = local.address().to_v4();
  if (address.is_loopback() || address.is_unspecified()) return fail(NO_LAN_ADDRESS);
  return address.to_string();
}

}  // namespace glimmet::connect
