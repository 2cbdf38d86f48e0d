// ONVIF discovery for a build without its multicast probe yet: the request
// gets a clear answer, and cameras are still added by their URLs.
#include "net_cam/onvif_discovery.h"

namespace glimmet::net_cam {

Result<std::vector<DiscoveredCamera>> discover_onvif(const DiscoveryOptions&) {
  return fail("finding ONVIF cameras is not available on Windows yet; add the camera by its URL "
              "(glimmet add-source NAME URL)");
}

}  // namespace glimmet::net_cam
