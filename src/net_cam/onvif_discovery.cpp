#include "net_cam/onvif_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "net_cam/tcp_client.h"

namespace glimmet::net_cam {

using Clock = std::chrono::steady_clock;

namespace onvif {
namespace {

bool name_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/'; }

std::string_view local_part(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The end of a start tag that begins at `open` ('<'): the position of its '>',
// quotes in attribute values respected; npos when unterminated.
std::size_t tag_end(std::string_view xml, std::size_t open) {
  char quote = 0;
  for (std::size_t i = open + 1; i < xml.size(); ++i) {
    char c = xml[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    auto semi = text.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    std::string_view entity = text.substr(i + 1, semi - i - 1);
    static const std::map<std::string_view, char> NAMED{{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    if (auto named = NAMED.find(entity); named != NAMED.end()) {
      out.push_back(named->second);
    } else if (entity.size() > 1 && entity[0] == '#') {
      bool hex = entity[1] == 'x' || entity[1] == 'X';
      unsigned long code = std::strtoul(std::string(entity.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
      if (code < 0x80) {
        out.push_back(static_cast<char>(code));
      } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      }
    } else {
      out.push_back('&');
      continue;
    }
    i = semi;
  }
  return out;
}

std::string attribute_of(std::string_view start_tag, std::string_view name) {
  // start_tag is "<qname attr="v" ...": look at every attr= pair by its local name.
  std::size_t i = 1;
  while (i < start_tag.size() && !name_end(start_tag[i])) ++i;
  while (i < start_tag.size()) {
    while (i < start_tag.size() && (start_tag[i] == ' ' || start_tag[i] == '\t' || start_tag[i] == '\r' || start_tag[i] == '\n')) ++i;
    std::size_t begin = i;
    while (i < start_tag.size() && start_tag[i] != '=' && !name_end(start_tag[i])) ++i;
    std::string_view attr = start_tag.substr(begin, i - begin);
    if (i >= start_tag.size() || start_tag[i] != '=') {
      if (i == begin) ++i;
      continue;
    }
    ++i;
    if (i >= start_tag.size() || (start_tag[i] != '"' && start_tag[i] != '\'')) continue;
    char quote = start_tag[i++];
    auto close = start_tag.find(quote, i);
    if (close == std::string_view::npos) break;
    if (local_part(attr) == name) return decode_entities(start_tag.substr(i, close - i));
    i = close + 1;
  }
  return {};
}

}  // namespace

std::vector<Element> elements(std::string_view xml, std::string_view local_name, std::string_view attribute) {
  std::vector<Element> found;
  std::size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    std::size_t name_begin = pos + 1;
    if (name_begin >= xml.size() || xml[name_begin] == '/' || xml[name_begin] == '?' || xml[name_begin] == '!') {
      ++pos;
      continue;
    }
    std::size_t name_stop = name_begin;
    while (name_stop < xml.size() && !name_end(xml[name_stop])) ++name_stop;
    std::string_view qname = xml.substr(name_begin, name_stop - name_begin);
    std::size_t end = tag_end(xml, pos);
    if (end == std::string_view::npos) break;
    if (local_part(qname) != local_name) {
      pos = end + 1;
      continue;
    }
    std::string_view start_tag = xml.substr(pos, end - pos);
    Element element{attribute.empty() ? std::string() : attribute_of(start_tag, attribute), {}};
    if (xml[end - 1] == '/') {  // <x/>
      found.push_back(std::move(element));
      pos = end + 1;
      continue;
    }
    // The matching end tag, counting nested elements of the same name.
    int depth = 1;
    std::size_t scan = end + 1;
    std::size_t inner_end = std::string_view::npos;
    while (depth > 0 && (scan = xml.find('<', scan)) != std::string_view::npos) {
      bool closing = scan + 1 < xml.size() && xml[scan + 1] == '/';
      std::size_t n = scan + (closing ? 2 : 1);
      std::size_t stop = n;
      while (stop < xml.size() && !name_end(xml[stop])) ++stop;
      std::size_t close = tag_end(xml, scan);
      if (close == std::string_view::npos) break;
      if (xml.substr(n, stop - n) == qname) {
        if (closing) {
          if (--depth == 0) inner_end = scan;
        } else if (xml[close - 1] != '/') {
          ++depth;
        }
      }
      scan = close + 1;
    }
    if (inner_end == std::string_view::npos) break;  // unterminated: nothing more to trust
    element.inner = xml.substr(end + 1, inner_end - end - 1);
    found.push_back(std::move(element));
    pos = inner_end;  // elements of that name inside this one are not listed on their own
  }
  return found;
}

std::optional<std::string> element_text(std::string_view xml, std::string_view local_name) {
  auto found = elements(xml, local_name);
  if (found.empty()) return std::nullopt;
  return decode_entities(trim_ascii(found.front().inner));
}

std::string password_digest(std::string_view nonce, std::string_view created, std::string_view password) {
  std::string joined = std::string(nonce) + std::string(created) + std::string(password);
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(joined.data(), joined.size(), hash, &size, EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("sha1 failed");
  return base64(std::string_view(reinterpret_cast<const char*>(hash), size));
}

}  // namespace onvif

namespace {

constexpr const char* MULTICAST_GROUP = "239.255.255.250";
constexpr std::uint16_t DISCOVERY_PORT = 3702;
constexpr std::size_t MAX_SOAP_ANSWER = 1024 * 1024;

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no random bytes");
  return bytes;
}

std::string new_uuid() {
  std::string b = random_bytes(16);
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  char text[37];
  auto u = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(b[static_cast<std::size_t>(i)])); };
  std::snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u(0), u(1),
                u(2), u(3), u(4), u(5), u(6), u(7), u(8), u(9), u(10), u(11), u(12), u(13), u(14), u(15));
  return text;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t begin = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > begin) out.push_back(text.substr(begin, i - begin));
  }
  return out;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// --- WS-Discovery ---

std::string probe_message(const std::string& message_id) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
         "<s:Header>"
         "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
         "<a:MessageID>" + message_id + "</a:MessageID>"
         "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
         "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
         "</s:Header>"
         "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body>"
         "</s:Envelope>";
}

struct ProbeAnswer {
  std::string address;  // dotted IPv4 of the sender
  std::string service_path = "/onvif/device_service";
  std::uint16_t service_port = 80;
  std::string scopes;
};

// Sends the probe with TTL 1 on every IPv4 interface that is up and takes
// multicast (or, when there is none, where the routing table sends it).
Status send_probe(int fd, const std::string& message) {
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(DISCOVERY_PORT);
  inet_pton(AF_INET, MULTICAST_GROUP, &group.sin_addr);
  auto send_once = [&] {
    return ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof(group)) ==
           static_cast<ssize_t>(message.size());
  };
  int sent = 0;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
      in_addr local = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local)) == 0 && send_once()) ++sent;
    }
    freeifaddrs(interfaces);
  }
  if (sent > 0) return {};
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof(any));
  if (send_once()) return {};
  return fail(std::string("cannot send the discovery probe: ") + std::strerror(errno));
}

// The device's service address from its XAddrs. Whatever host they name, the
// calls go to the address that answered the probe: discovery talks only to
// devices on this segment.
void take_xaddr(ProbeAnswer& answer, std::string_view xaddrs) {
  for (std::string_view url : words(xaddrs)) {
    if (!url.starts_with("http://")) continue;
    std::string_view rest = url.substr(7);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    answer.service_path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    auto colon = authority.rfind(':');
    auto bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      auto port = parse_unsigned(authority.substr(colon + 1), 65535);
      if (port && *port > 0) answer.service_port = static_cast<std::uint16_t>(*port);
    }
    return;
  }
}

std::vector<ProbeAnswer> collect_answers(int fd, const std::string& message_id, const DiscoveryOptions& options) {
  std::vector<ProbeAnswer> answers;
  auto deadline = Clock::now() + options.probe_time;
  std::string datagram(65536, '\0');
  // Bounded by time and by count: at most max_devices devices, and at most
  // eight datagrams per device slot looked at, whatever arrives.
  std::size_t looked_at = 0;
  while (answers.size() < options.max_devices && looked_at < options.max_devices * 8) {
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t n = ::recvfrom(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    ++looked_at;
    std::string_view xml(datagram.data(), static_cast<std::size_t>(n));
    if (onvif::elements(xml, "ProbeMatch").empty()) continue;
    if (onvif::element_text(xml, "RelatesTo") != message_id) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    std::string address = text;
    if (std::any_of(answers.begin(), answers.end(), [&](const ProbeAnswer& a) { return a.address == address; }))
      continue;
    ProbeAnswer answer;
    answer.address = address;
    take_xaddr(answer, onvif::element_text(xml, "XAddrs").value_or(""));
    answer.scopes = onvif::element_text(xml, "Scopes").value_or("");
    answers.push_back(std::move(answer));
  }
  return answers;
}

std::string device_name(const ProbeAnswer& answer) {
  std::string hardware;
  for (std::string_view scope : words(answer.scopes)) {
    if (scope.starts_with("onvif://www.onvif.org/name/"))
      return percent_decode(scope.substr(std::string_view("onvif://www.onvif.org/name/").size()));
    if (scope.starts_with("onvif://www.onvif.org/hardware/") && hardware.empty())
      hardware = percent_decode(scope.substr(std::string_view("onvif://www.onvif.org/hardware/").size()));
  }
  return hardware.empty() ? answer.address : hardware;
}

// --- SOAP over HTTP ---

struct HttpAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

std::string dechunk(std::string_view body) {
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto line_end = body.find("\r\n", pos);
    if (line_end == std::string_view::npos) break;
    std::size_t size = std::strtoul(std::string(body.substr(pos, line_end - pos)).c_str(), nullptr, 16);
    if (size == 0) break;
    pos = line_end + 2;
    out.append(body.substr(pos, std::min(size, body.size() - pos)));
    pos += size + 2;
  }
  return out;
}

Result<HttpAnswer> http_post(const std::string& authority, const std::string& path, const std::string& action,
                             const std::string& body, const std::string& authorization, Clock::time_point deadline) {
  int left = remaining_ms(deadline);
  if (left == 0) return fail("out of time");
  auto connected = tcp_connect(authority, std::chrono::milliseconds(left));
  if (!connected) return fail(connected.error());
  int fd = connected->fd();
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + authority +
                        "\r\nContent-Type: application/soap+xml; charset=utf-8; action=\"" + action +
                        "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nUser-Agent: glimmet\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += "Connection: close\r\n\r\n" + body;
  std::string_view pending = request;
  while (!pending.empty()) {
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, remaining_ms(deadline)) <= 0) return fail("write timed out");
    ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(std::strerror(errno));
    if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char chunk[16384];
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    int ready = ::poll(&waiting, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return fail("read timed out");
    ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
    if (answer.size() > MAX_SOAP_ANSWER) return fail("answer too large");
  }
  auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) return fail("no HTTP answer");
  HttpAnswer out;
  out.head = answer.substr(0, head_end);
  auto space = out.head.find(' ');
  if (space == std::string::npos) return fail("no HTTP answer");
  out.status = std::atoi(out.head.c_str() + space + 1);
  out.body = answer.substr(head_end + 4);
  if (ascii_lower(out.head).find("transfer-encoding: chunked") != std::string::npos) out.body = dechunk(out.body);
  return out;
}

std::vector<Challenge> challenges_in(std::string_view head) {
  std::vector<Challenge> challenges;
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    auto end = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos && ascii_lower(trim_ascii(line.substr(0, colon))) == "www-authenticate")
      for (Challenge& c : parse_challenges(line.substr(colon + 1))) challenges.push_back(std::move(c));
  }
  return challenges;
}

std::string security_header(const Credentials& credentials) {
  std::string nonce = random_bytes(16);
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char created[32];
  std::strftime(created, sizeof(created), "%Y-%m-%dT%H:%M:%SZ", &utc);
  return "<s:Header><wsse:Security s:mustUnderstand=\"1\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>" + xml_escape(credentials.user) + "</wsse:Username>"
         "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         onvif::password_digest(nonce, created, credentials.password) + "</wsse:Password>"
         "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
         base64(nonce) + "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
}

enum class CallOutcome { Ok, Refused, Failed };
struct Call {
  CallOutcome outcome = CallOutcome::Failed;
  std::string body;
};

// One SOAP 1.2 request: the UsernameToken when there are credentials, and one
// more try with HTTP authentication when the device answers 401 to that.
Call soap_call(const std::string& authority, const std::string& path, const std::string& action,
               const std::string& payload, const std::optional<Credentials>& credentials, Clock::time_point deadline) {
  std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
      "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" +
      (credentials ? security_header(*credentials) : std::string()) + "<s:Body>" + payload + "</s:Body></s:Envelope>";
  auto answer = http_post(authority, path, action, envelope, {}, deadline);
  if (answer && answer->status == 401 && credentials) {
    std::string cnonce = new_cnonce();
    auto authorization = answer_challenges(challenges_in(answer->head), *credentials, DigestRequest{"POST", path, cnonce, 1});
    if (authorization) answer = http_post(authority, path, action, envelope, *authorization, deadline);
  }
  if (!answer) return {};
  if (answer->status == 200) return {CallOutcome::Ok, std::move(answer->body)};
  if (answer->status == 401 || answer->status == 403 ||
      ((answer->status == 400 || answer->status == 500) && answer->body.find("NotAuthorized") != std::string::npos))
    return {CallOutcome::Refused, {}};
  return {};
}

std::string uri_in(const std::string& body) {
  for (const auto& media : onvif::elements(body, "MediaUri"))
    if (auto uri = onvif::element_text(media.inner, "Uri")) return *uri;
  return {};
}

// The path of a service address ("http://host:port/path"): calls always go to
// the device's own address, only the path is taken.
std::optional<std::string> path_of(std::string_view url) {
  if (!url.starts_with("http://")) return std::nullopt;
  auto slash = url.find('/', 7);
  return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

DiscoveredCamera query_device(const ProbeAnswer& probe, const std::optional<Credentials>& credentials,
                              Clock::time_point deadline) {
  DiscoveredCamera camera{device_name(probe), probe.address, {}, {}, false};
  std::string authority = probe.address + ":" + std::to_string(probe.service_port);
  auto call = [&](const std::string& path, const std::string& action, const std::string& payload) {
    Call result = soap_call(authority, path, action, payload, credentials, deadline);
    if (result.outcome == CallOutcome::Refused) camera.needs_credentials = true;
    return result;
  };

  std::string media_path = probe.service_path;
  Call capabilities = call(probe.service_path, "http://www.onvif.org/ver10/device/wsdl/GetCapabilities",
                           "<tds:GetCapabilities><tds:Category>Media</tds:Category></tds:GetCapabilities>");
  if (capabilities.outcome == CallOutcome::Ok) {
    for (const auto& media : onvif::elements(capabilities.body, "Media"))
      if (auto xaddr = onvif::element_text(media.inner, "XAddr"); xaddr && path_of(*xaddr)) {
        media_path = *path_of(*xaddr);
        break;
      }
  }

  Call profiles = call(media_path, "http://www.onvif.org/ver10/media/wsdl/GetProfiles", "<trt:GetProfiles/>");
  if (profiles.outcome != CallOutcome::Ok) return camera;
  std::string token;
  for (const auto& profile : onvif::elements(profiles.body, "Profiles", "token"))
    if (!profile.attribute.empty()) {
      token = profile.attribute;
      break;
    }
  if (token.empty()) return camera;
  std::string profile_token = "<trt:ProfileToken>" + xml_escape(token) + "</trt:ProfileToken>";

  Call snapshot = call(media_path, "http://www.onvif.org/ver10/media/wsdl/GetSnapshotUri",
                       "<trt:GetSnapshotUri>" + profile_token + "</trt:GetSnapshotUri>");
  if (snapshot.outcome == CallOutcome::Ok) camera.snapshot_url = uri_in(snapshot.body);
  Call stream = call(media_path, "http://www.onvif.org/ver10/media/wsdl/GetStreamUri",
                     "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                     "<tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>" + profile_token +
                         "</trt:GetStreamUri>");
  if (stream.outcome == CallOutcome::Ok) camera.stream_url = uri_in(stream.body);
  return camera;
}

}  // namespace

Result<std::vector<DiscoveredCamera>> discover_onvif(const DiscoveryOptions& options) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return fail(std::string("cannot open a UDP socket for discovery: ") + std::strerror(errno));
  // TTL 1: the probe never passes a router.
  unsigned char ttl = 1;
  if (setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
    return fail(std::string("cannot limit the discovery probe to this network: ") + std::strerror(errno));
  unsigned char loop = 1;  // a device on this machine answers too
  (void)setsockopt(socket.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));

  std::string message_id = "urn:uuid:" + new_uuid();
  if (auto sent = send_probe(socket.fd(), probe_message(message_id)); !sent) return fail(sent.error());
  std::vector<ProbeAnswer> answers = collect_answers(socket.fd(), message_id, options);

  std::vector<DiscoveredCamera> cameras(answers.size());
  auto deadline = Clock::now() + options.query_time;
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < answers.size(); ++i)
    workers.emplace_back([&, i] {
      try {
        cameras[i] = query_device(answers[i], options.credentials, deadline);
      } catch (const std::exception&) {  // no random bytes: the device is listed without its URLs
        cameras[i] = DiscoveredCamera{device_name(answers[i]), answers[i].address, {}, {}, false};
      }
    });
  for (auto& worker : workers) worker.join();
  std::sort(cameras.begin(), cameras.end(), [](const DiscoveredCamera& a, const DiscoveredCamera& b) {
    in_addr x{}, y{};
    inet_pton(AF_INET, a.address.c_str(), &x);
    inet_pton(AF_INET, b.address.c_str(), &y);
    return ntohl(x.s_addr) < ntohl(y.s_addr);
  });
  return cameras;
}

}  // namespace glimmet::net_cam
