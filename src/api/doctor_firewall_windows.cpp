// What Windows Defender Firewall and the network list say about phones
// reaching this program: the rules (INetFwPolicy2) and the connected
// networks' categories (INetworkListManager), judged in firewall_checks.cpp.
#include <windows.h>
#include <netfw.h>
#include <netlistmgr.h>
#include <oleauto.h>

#include <cstdio>
#include <vector>

#include "api/doctor_system.h"
#include "api/firewall_checks.h"
#include "base/os.h"
#include "base/os_windows.h"

namespace glimmet::api {
namespace {

// A rule's protocol when it names none (NET_FW_IP_PROTOCOL_ANY, which
// MinGW's netfw.h lacks).
constexpr long ANY_PROTOCOL = 256;

// Releases a COM pointer when it goes.
template <typename T>
struct Com {
  T* p = nullptr;
  ~Com() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

struct ComApartment {
  HRESULT started = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComApartment() {
    if (SUCCEEDED(started)) ::CoUninitialize();
  }
};

std::string failure(const char* call, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = os::error_text(std::error_code(hr, std::system_category()));
  return std::string(call) + ": " + (text.empty() ? "" : text + " ") + "(" + code + ")";
}

std::string text_of(BSTR text) { return text ? os::utf8_text(std::wstring_view(text, ::SysStringLen(text))) : ""; }

Result<std::vector<FirewallRule>> read_rules() {
  Com<INetFwPolicy2> policy;
  HRESULT hr = ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                  reinterpret_cast<void**>(policy.out()));
  if (FAILED(hr)) return fail(failure("NetFwPolicy2", hr));
  Com<INetFwRules> rules;
  if (FAILED(hr = policy->get_Rules(rules.out()))) return fail(failure("INetFwPolicy2::get_Rules", hr));
  Com<IUnknown> listing;
  if (FAILED(hr = rules->get__NewEnum(listing.out()))) return fail(failure("INetFwRules::get__NewEnum", hr));
  Com<IEnumVARIANT> each;
  if (FAILED(hr = listing->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(each.out()))))
    return fail(failure("IEnumVARIANT", hr));
  std::vector<FirewallRule> found;
  VARIANT item;
  ::VariantInit(&item);
  ULONG got = 0;
  while (each->Next(1, &item, &got) == S_OK && got == 1) {
    Com<INetFwRule> rule;
    if (item.vt == VT_DISPATCH && item.pdispVal &&
        SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(rule.out())))) {
      FirewallRule facts;
      BSTR text = nullptr;
      if (SUCCEEDED(rule->get_Name(&text))) facts.name = text_of(text);
      ::SysFreeString(text);
      text = nullptr;
      if (SUCCEEDED(rule->get_ApplicationName(&text))) facts.program = text_of(text);
      ::SysFreeString(text);
      VARIANT_BOOL enabled = VARIANT_FALSE;
      rule->get_Enabled(&enabled);
      facts.enabled = enabled != VARIANT_FALSE;
      NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
      rule->get_Direction(&direction);
      facts.inbound = direction == NET_FW_RULE_DIR_IN;
      NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
      rule->get_Action(&action);
      facts.allow = action == NET_FW_ACTION_ALLOW;
      long protocol = 0;
      rule->get_Protocol(&protocol);
      facts.tcp = protocol == NET_FW_IP_PROTOCOL_TCP || protocol == ANY_PROTOCOL;
      rule->get_Profiles(&facts.profiles);
      // Only the rules about one program matter here.
      if (!facts.program.empty()) found.push_back(std::move(facts));
    }
    ::VariantClear(&item);
  }
  return found;
}

Result<std::vector<NetworkProfile>> read_networks() {
  Com<INetworkListManager> manager;
  HRESULT hr = ::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                  reinterpret_cast<void**>(manager.out()));
  if (FAILED(hr)) return fail(failure("NetworkListManager", hr));
  Com<IEnumNetworks> networks;
  if (FAILED(hr = manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, networks.out())))
    return fail(failure("INetworkListManager::GetNetworks", hr));
  std::vector<NetworkProfile> found;
  for (;;) {
    Com<INetwork> network;
    ULONG got = 0;
    if (networks->Next(1, network.out(), &got) != S_OK || got != 1) break;
    NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PUBLIC;
    if (FAILED(hr = network->GetCategory(&category))) return fail(failure("INetwork::GetCategory", hr));
    NetworkProfile profile;
    profile.profile = category == NLM_NETWORK_CATEGORY_DOMAIN_AUTHENTICATED ? PROFILE_DOMAIN
                      : category == NLM_NETWORK_CATEGORY_PRIVATE            ? PROFILE_PRIVATE
                                                                            : PROFILE_PUBLIC;
    BSTR name = nullptr;
    if (SUCCEEDED(network->GetName(&name))) profile.name = text_of(name);
    ::SysFreeString(name);
    found.push_back(std::move(profile));
  }
  return found;
}

std::string this_program() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return os::utf8_text(std::wstring_view(path.data(), n));
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::vector<nlohmann::json> firewall_checks() {
  ComApartment apartment;
  return {firewall_rule_check(this_program(), read_rules()), network_profile_check(read_networks())};
}

}  // namespace glimmet::api
