// The pairing pieces that need no server: token, certificate, address probe,
// result pages, the live source name rule, the stream request checks and the
// QR code.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "api/qr_svg.h"
#include "connect/certificate.h"
#include "connect/lan_address.h"
#include "connect/phone_routes.h"
#include "connect/token.h"
#include "support/temp_dir.h"

namespace glimmet::connect {
namespace {

TEST(PairingToken, Is32LowerHexDigitsAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = make_pairing_token();
    ASSERT_TRUE(token) << token.error();
    EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{32}"))) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(PairingToken, ComparisonIsExactByteEquality) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string given;
    bool equal;
  } cases[] = {
      {token, true},
      {"0123456789ABCDEF0123456789ABCDEF", false},  // case matters
      {token.substr(0, 31), false},                 // a prefix
      {token + "0", false},                         // longer
      {"", false},
      {"0123456789abcdef0123456789abcdee", false},  // last byte
      {std::string("0123456789abcdef\0" "123456789abcdef", 32), false},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_equal(c.given, token), c.equal) << c.given;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

TEST(PairingCertificate, SelfSignedP256WithAddressThenLocalhost) {
  auto pem = make_certificate("10.77.0.1");
  ASSERT_TRUE(pem) << pem.error();
  EXPECT_TRUE(pem->private_key.starts_with("-----BEGIN PRIVATE KEY-----")) << "PKCS#8 PEM";

  BIO* bio = BIO_new_mem_buf(pem->certificate.data(), static_cast<int>(pem->certificate.size()));
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(cert);

  // Subject alternative names, in order: the address, then localhost.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_TRUE(names);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
  GENERAL_NAME* first = sk_GENERAL_NAME_value(names, 0);
  GENERAL_NAME* second = sk_GENERAL_NAME_value(names, 1);
  ASSERT_EQ(first->type, GEN_IPADD);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(first->d.iPAddress)),
                        ASN1_STRING_length(first->d.iPAddress)),
            std::string("\x0a\x4d\x00\x01", 4));
  ASSERT_EQ(second->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(second->d.dNSName))), "localhost");
  GENERAL_NAMES_free(names);

  // ECDSA on P-256, signed with SHA-256 by its own key.
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  std::unique_ptr<EVP_PKEY, KeyFree> key(X509_get_pubkey(cert.get()));
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
  char group[64] = {};
  size_t group_len = 0;
  ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), group, sizeof group, &group_len), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(cert.get())), 0);

  auto tls = make_tls_context(*pem);
  EXPECT_TRUE(tls) << tls.error();
}

TEST(PairingCertificate, TlsContextRefusesAKeyThatIsNotPem) {
  auto pem = make_certificate("192.168.1.50");
  ASSERT_TRUE(pem);
  auto broken = *pem;
  broken.private_key = "not a key";
  EXPECT_FALSE(make_tls_context(broken));
  auto other = make_certificate("192.168.1.50");
  ASSERT_TRUE(other);
  broken = *pem;
  broken.private_key = other->private_key;  // a key that does not match the certificate
  EXPECT_FALSE(make_tls_context(broken));
}

// Runs `probe` in a child in a fresh network namespace prepared by `setup`
// (shell commands); its result text comes back through a pipe. Nothing when
// this process may not make namespaces.
std::optional<std::string> in_network_namespace(const std::string& setup) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    if (unshare(CLONE_NEWNET) != 0) {
      out = "SKIP";
    } else if (std::system(("(" + setup + ") >/dev/null 2>&1").c_str()) != 0) {
      out = "SETUP FAILED";
    } else {
      auto lan = find_lan_address();
      out = lan ? "ok " + *lan : "error " + lan.error();
    }
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  if (result == "SKIP") return std::nullopt;
  return result;
}

TEST(LanAddress, FoundOnTheRouteOutOfAPrivateNetwork) {
  auto result = in_network_namespace(
      "ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 && "
      "ip link set v0 up && ip link set v1 up && ip route add default via 10.77.0.2");
  if (!result) GTEST_SKIP() << "cannot make a network namespace here (needs root)";
  EXPECT_EQ(*result, "ok 10.77.0.1");
}

TEST(LanAddress, LoopbackOrNoRouteIsRefused) {
  const std::string message =
      "error could not find this machine's address on the local network — is Wi-Fi connected?";
  auto only_loopback = in_network_namespace("ip link set lo up && ip route add default dev lo");
  if (!only_loopback) GTEST_SKIP() << "cannot make a network namespace here (needs root)";
  EXPECT_EQ(*only_loopback, message);
  EXPECT_EQ(in_network_namespace("true").value_or(""), message);  // no route at all
}

TEST(ResultPage, EscapesAmpersandFirstAndLeavesQuotes) {
  EXPECT_EQ(html_escape("a & b < c > d \"e\" 'f' &amp;"), "a &amp; b &lt; c &gt; d \"e\" 'f' &amp;amp;");
  std::string page = result_page("Could not connect", "'x<y>&z' is not a camera URL");
  EXPECT_EQ(page,
            "<!doctype html><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
            "<style>body{font:16px/1.5 system-ui,sans-serif;margin:0;padding:2rem;background:#0f1115;color:#e7e9ee}"
            "h1{font-size:1.3rem}</style>"
            "<h1>Could not connect</h1><p>'x&lt;y&gt;&amp;z' is not a camera URL</p>");
}

TEST(LiveSourceName, KeepsAllowedCharactersUpTo32) {
  struct Case {
    std::optional<std::string> wanted;
    std::string name;
  } cases[] = {
      {std::nullopt, "phone"},
      {"phone", "phone"},
      {"my cam!", "mycam"},
      {"Kitchen-2_b", "Kitchen-2_b"},
      {"!!! ???", "phone"},
      {"", "phone"},
      {"café", "caf"},
      {std::string(40, 'a'), std::string(32, 'a')},
      {std::string(31, 'b') + " .c" + "defg", std::string(31, 'b') + "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(live_source_name(c.wanted), c.name) << c.wanted.value_or("(absent)");
}

TEST(StreamRequest, RefusalsComeInOrderWithTheirTexts) {
  const std::string token = "00112233445566778899aabbccddeeff";
  auto request = [&](std::string method, std::string query, std::vector<std::pair<std::string, std::string>> h) {
    http::Request r;
    r.method = method == "HEAD" ? http::Method::Head : http::Method::Get;
    r.method_text = std::move(method);
    r.path = "/stream";
    r.query = std::move(query);
    r.headers = std::move(h);
    return r;
  };
  std::vector<std::pair<std::string, std::string>> good = {{"connection", "keep-alive, Upgrade"},
                                                            {"upgrade", "WebSocket"},
                                                            {"sec-websocket-version", "13"},
                                                            {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto without = [&](const std::string& name) {
    auto h = good;
    std::erase_if(h, [&](auto& p) { return p.first == name; });
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    auto h = without(name);
    h.emplace_back(name, value);
    return h;
  };
  const std::string t = "t=" + token;
  struct Case {
    http::Request request;
    unsigned status;
    std::string body;
  } cases[] = {
      // HEAD is refused before anything else, even with nothing else right.
      {request("HEAD", "", {}), 405, "Request method must be `GET`"},
      {request("GET", "", without("connection")), 400, "Connection header did not include 'upgrade'"},
      {request("GET", "", with("connection", "close")), 400, "Connection header did not include 'upgrade'"},
      {request("GET", "", with("upgrade", "h2c")), 400, "`Upgrade` header did not include 'websocket'"},
      // Only the one protocol: a list asks the server to choose, and it does not.
      {request("GET", "", with("upgrade", "h2c, websocket")), 400, "`Upgrade` header did not include 'websocket'"},
      {request("GET", "", with("sec-websocket-version", "8")), 400,
       "`Sec-WebSocket-Version` header did not include '13'"},
      {request("GET", "", without("sec-websocket-key")), 400, "`Sec-WebSocket-Key` header missing"},
      {request("GET", "name=phone", good), 400, "Failed to deserialize query string: missing field `t`"},
      {request("GET", t + "&" + t, good), 400, "Failed to deserialize query string: duplicate field `t`"},
      {request("GET", t + "&name=a&name=b", good), 400, "Failed to deserialize query string: duplicate field `name`"},
      {request("GET", "t=wrong", good), 403, "bad pairing token"},
      {request("GET", "t=" + token.substr(1), good), 403, "bad pairing token"},
  };
  for (const auto& c : cases) {
    std::string name;
    auto refusal = refuse_stream(c.request, token, &name);
    ASSERT_TRUE(refusal) << c.body;
    EXPECT_EQ(refusal->status, c.status) << c.body;
    EXPECT_EQ(refusal->body, c.body);
  }
  std::string name;
  EXPECT_FALSE(refuse_stream(request("GET", t, good), token, &name));
  EXPECT_EQ(name, "phone");
  EXPECT_FALSE(refuse_stream(request("GET", t + "&name=desk%20cam", good), token, &name));
  EXPECT_EQ(name, "deskcam");
}

// --- QR code ---

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

struct SvgShape {
  int width, height, view_w, view_h, module;
};

// The header fields, checked against the exact text around them, and the module
// size read from the path, whose every step must be one u x u square.
SvgShape shape_of(const std::string& svg) {
  SvgShape s{};
  std::smatch m;
  auto path_at = svg.find("d=\"");
  const std::string head = svg.substr(0, path_at == std::string::npos ? svg.size() : path_at + 3);
  EXPECT_TRUE(std::regex_match(
      head, m,
      std::regex("<\\?xml version=\"1\\.0\" standalone=\"yes\"\\?><svg xmlns=\"http://www\\.w3\\.org/2000/svg\" "
                 "version=\"1\\.1\" width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 (\\d+) (\\d+)\" "
                 "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"\\1\" height=\"\\1\" "
                 "fill=\"#ffffff\"/><path fill=\"#000000\" d=\"")))
      << head;
  if (m.empty()) return s;
  s.width = std::stoi(m[1]);
  s.height = std::stoi(m[2]);
  s.view_w = std::stoi(m[3]);
  s.view_h = std::stoi(m[4]);
  EXPECT_TRUE(svg.ends_with("\"/></svg>"));
  std::string path = svg.substr(head.size(), svg.size() - head.size() - 9);
  // Each step: M{x} {y}h{u}v{u}H{x}V{y}
  std::regex step("M(\\d+) (\\d+)h(\\d+)v(\\d+)H(\\d+)V(\\d+)");
  std::size_t covered = 0;
  for (auto it = std::sregex_iterator(path.begin(), path.end(), step); it != std::sregex_iterator(); ++it) {
    const auto& q = *it;
    EXPECT_EQ(static_cast<std::size_t>(q.position()), covered) << "text between steps";
    covered += q.length();
    int u = std::stoi(q[3]);
    if (s.module == 0) s.module = u;
    EXPECT_EQ(u, s.module);
    EXPECT_EQ(std::stoi(q[4]), u);
    EXPECT_EQ(q[5], q[1]);
    EXPECT_EQ(q[6], q[2]);
    EXPECT_EQ(std::stoi(q[1]) % u, 0);
    EXPECT_EQ(std::stoi(q[2]) % u, 0);
  }
  EXPECT_EQ(covered, path.size());
  return s;
}

TEST(QrSvg, SizeRulesHoldForShortAndLongLinks) {
  struct Case {
    std::string text;
    int side;
  } cases[] = {
      // version 1 (21 modules): W = 29, u = 9
      {"HELLO", 261},
      // the pairing link: 55 bytes need version 4 at level M (33 modules): W = 41, u = 6
      {"https://192.168.1.50:54321/?t=0123456789abcdef0123456789abcdef", 246},
      // a long text: a big version, u = 2 or 1
      {std::string(600, 'x'), -1},
  };
  for (const auto& c : cases) {
    auto svg = api::qr_svg(c.text);
    ASSERT_TRUE(svg) << svg.error();
    EXPECT_EQ(svg->find('\n'), std::string::npos);
    auto s = shape_of(*svg);
    EXPECT_EQ(s.width, s.height);
    EXPECT_EQ(s.view_w, s.width);
    EXPECT_EQ(s.view_h, s.width);
    ASSERT_GT(s.module, 0);
    EXPECT_EQ(s.width % s.module, 0);
    EXPECT_GE(s.width, 240);
    if (c.side > 0) {
      EXPECT_EQ(s.width, c.side) << c.text;
    }
    // The first dark module is the finder pattern's corner inside the quiet zone.
    EXPECT_NE(svg->find("d=\"M" + std::to_string(4 * s.module) + " " + std::to_string(4 * s.module) + "h"),
              std::string::npos);
  }
}

TEST(QrSvg, TooLongForAnyVersionIsAnError) {
  auto svg = api::qr_svg(std::string(3000, 'x'));
  ASSERT_FALSE(svg);
  EXPECT_FALSE(svg.error().empty());
}

TEST(QrSvg, DecodesBackToTheExactLink) {
  test::TempDir dir;
  const std::string links[] = {
      "https://10.77.0.1:40123/?t=9f86d081884c7d659a2feaa0c55ad015",
      "https://192.168.178.23:65535/?t=00000000000000000000000000000000",
  };
  for (const auto& link : links) {
    auto svg = api::qr_svg(link);
    ASSERT_TRUE(svg);
    auto svg_path = dir.path() / "qr.svg";
    auto png_path = dir.path() / "qr.png";
    std::ofstream(svg_path) << *svg;
    ASSERT_EQ(std::system(("rsvg-convert -o " + png_path.string() + " " + svg_path.string()).c_str()), 0);
    std::string decoded = run("zbarimg -q --raw " + png_path.string() + " 2>/dev/null");
    while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
    EXPECT_EQ(decoded, link);
  }
}

}  // namespace
}  // namespace glimmet::connect
