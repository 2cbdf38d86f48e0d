#include "api/firewall_checks.h"

#include "api/doctor_system.h"
#include "base/text.h"

namespace glimmet::api {
namespace {

// Windows paths compare without regard to case.
bool same_program(const std::string& a, const std::string& b) { return unicode_lower(a) == unicode_lower(b); }

bool covers(const FirewallRule& rule, const std::string& program) {
  return rule.enabled && rule.inbound && rule.tcp && (rule.program.empty() || same_program(rule.program, program));
}

std::string profile_name(long profile) {
  if (profile == PROFILE_DOMAIN) return "domain";
  if (profile == PROFILE_PRIVATE) return "private";
  return "public";
}

}  // namespace

nlohmann::json firewall_rule_check(const std::string& program, const Result<std::vector<FirewallRule>>& rules) {
  const char* check = "firewall";
  if (!rules)
    return failed(check, "could not read Windows Defender Firewall's rules: " + rules.error(),
                  "check in Windows Security → Firewall & network protection that Glimmet is allowed");
  for (const auto& rule : *rules)
    if (covers(rule, program) && !rule.allow && !rule.program.empty() &&
        (rule.profiles & (PROFILE_PRIVATE | PROFILE_DOMAIN)))
      return failed(check, "the inbound rule '" + rule.name + "' blocks " + program + ", so phones cannot pair",
                    "remove that rule in Windows Defender Firewall → Advanced settings → Inbound Rules, or run the "
                    "Glimmet installer again");
  for (const auto& rule : *rules)
    if (covers(rule, program) && rule.allow && !rule.program.empty() && (rule.profiles & PROFILE_PRIVATE))
      return passed(check, "the inbound rule '" + rule.name + "' allows " + program + " on private" +
                               ((rule.profiles & PROFILE_DOMAIN) ? " and domain" : "") + " networks");
  return failed(check, "no inbound rule allows " + program + ", so phones may not reach the pairing server",
                "install Glimmet for everyone on this computer (the installer adds the rule), or allow it in "
                "Windows Security → Firewall & network protection → Allow an app through firewall (Private)");
}

nlohmann::json network_profile_check(const Result<std::vector<NetworkProfile>>& networks) {
  const char* check = "network profile";
  if (!networks) return failed(check, "could not read the networks' profiles: " + networks.error(), "run glimmet doctor again");
  if (networks->empty())
    return failed(check, "not connected to any network, so phones cannot pair",
                  "connect this computer to the same Wi-Fi or LAN as the phone");
  std::string shown;
  for (const auto& network : *networks) {
    std::string name = network.name.empty() ? "this network" : "'" + network.name + "'";
    if (network.profile == PROFILE_PUBLIC)
      return failed(check, name + " is a public network, where Windows keeps phones from reaching Glimmet",
                    "if you trust it, make it private: Settings → Network & internet → Wi-Fi or Ethernet → the "
                    "network's properties → Private network");
    if (!shown.empty()) shown += ", ";
    shown += name + " (" + profile_name(network.profile) + ")";
  }
  return passed(check, "connected to " + shown);
}

}  // namespace glimmet::api
