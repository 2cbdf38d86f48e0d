#pragma once
// Finding ONVIF cameras on the local network segment: a WS-Discovery probe to
// the multicast group 239.255.255.250:3702 (TTL 1, so it never leaves the
// segment), then for every device that answered GetCapabilities, GetProfiles,
// GetSnapshotUri and GetStreamUri over SOAP 1.2, with a WS-Security
// UsernameToken when credentials are given. Blocking: run it on the blocking pool.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net_cam/http_auth.h"

namespace glimmet::net_cam {

struct DiscoveredCamera {
  std::string name;         // the device's "name" scope, else its hardware scope, else its address
  std::string address;      // the IPv4 address that answered the probe
  std::string snapshot_url;  // empty when the device gave none
  std::string stream_url;    // empty when the device gave none
  bool needs_credentials = false;  // a call was refused for want of (valid) credentials
};

struct DiscoveryOptions {
  std::optional<Credentials> credentials;
  std::chrono::milliseconds probe_time{3000};  // how long answers to the probe are collected
  std::chrono::milliseconds query_time{8000};  // all SOAP calls together, after the probe
  std::size_t max_devices = 32;                // further answers are ignored
};

// Probes, queries every device found (in parallel, each within the time
// limits) and answers them sorted by address. Fails only when no probe could
// be sent at all.
Result<std::vector<DiscoveredCamera>> discover_onvif(const DiscoveryOptions& options);

// Pieces, exposed for tests.
namespace onvif {

// The PasswordDigest of a UsernameToken: base64(sha1(nonce + created + password)),
// `nonce` being the raw bytes.
std::string password_digest(std::string_view nonce, std::string_view created, std::string_view password);

// The text of the first element named `local_name` in any namespace prefix
// (entities decoded, surrounding white space removed); nothing when absent.
std::optional<std::string> element_text(std::string_view xml, std::string_view local_name);

// The inner XML of every outermost element named `local_name` (any prefix),
// with the value of its attribute `attribute` (empty when it has none).
struct Element {
  std::string attribute;
  std::string_view inner;
};
std::vector<Element> elements(std::string_view xml, std::string_view local_name, std::string_view attribute = {});

}  // namespace onvif
}  // namespace glimmet::net_cam
