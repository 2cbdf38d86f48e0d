#pragma once
// The doctor's word on whether phones can reach the pairing server through
// Windows' firewall: the rules that name this program and the profiles of
// the networks this computer is on, as read from the system
// (doctor_firewall_windows.cpp), judged here. Portable, so that the judgement
// is tested everywhere.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"

namespace glimmet::api {

// Profile bits as the firewall numbers them (NET_FW_PROFILE2_*).
inline constexpr long PROFILE_DOMAIN = 1, PROFILE_PRIVATE = 2, PROFILE_PUBLIC = 4;

struct FirewallRule {
  std::string name;
  std::string program;  // the rule's program path; empty for a rule of every program
  bool enabled = false;
  bool inbound = false;
  bool allow = false;
  bool tcp = false;     // TCP or any protocol
  long profiles = 0;    // PROFILE_* bits
};

struct NetworkProfile {
  std::string name;  // as Windows shows it; may be empty
  long profile = 0;  // one of PROFILE_*
};

// "firewall": passes when an enabled inbound TCP rule allows `program` on
// private networks and none blocks it there (a block rule wins, and
// dismissing Windows' prompt leaves one).
nlohmann::json firewall_rule_check(const std::string& program, const Result<std::vector<FirewallRule>>& rules);

// "network profile": passes when every connected network is private or a
// domain's; on a public one Windows keeps phones out.
nlohmann::json network_profile_check(const Result<std::vector<NetworkProfile>>& networks);

}  // namespace glimmet::api
