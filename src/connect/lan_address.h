#pragma once
// This machine's IPv4 address on the local network.
#include <string>

#include "base/result.h"

namespace glimmet::connect {

// The local address of the route to the internet, found by connecting a UDP
// socket (which sends nothing) and reading its local address. Dotted decimal;
// fails on any socket error or a loopback address.
Result<std::string> find_lan_address();

}  // namespace glimmet::connect
