#include "net_cam/http_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

#include "base/text.h"

namespace glimmet::net_cam {
namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(DIGITS[bytes[i] >> 4]);
    out.push_back(DIGITS[bytes[i] & 15]);
  }
  return out;
}

// The Digest algorithms, strongest last; "-sess" variants share their rank.
struct Algorithm {
  std::string_view name;
  const EVP_MD* (*md)();
  int rank;
};
constexpr Algorithm ALGORITHMS[] = {
    {"md5", EVP_md5, 1},
    {"sha-256", EVP_sha256, 2},
    {"sha-512-256", EVP_sha512_256, 3},
};

struct DigestChoice {
  const Algorithm* algorithm;
  bool session;
};

std::optional<DigestChoice> digest_algorithm(const Challenge& challenge) {
  std::string name = ascii_lower(challenge.param("algorithm").value_or("MD5"));
  bool session = name.ends_with("-sess");
  if (session) name.resize(name.size() - 5);
  for (const Algorithm& a : ALGORITHMS)
    if (a.name == name) return DigestChoice{&a, session};
  return std::nullopt;
}

std::string hash_hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, md, nullptr) != 1) throw std::runtime_error("digest failed");
  return to_hex(out, size);
}

// qop: "auth" when offered, "" when the challenge names no qop (the older
// form without nc and cnonce), nothing when only other qop values are offered.
std::optional<std::string> choose_qop(const Challenge& challenge) {
  auto offered = challenge.param("qop");
  if (!offered) return std::string();
  std::string_view rest = *offered;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (trim_ascii(rest.substr(0, comma)) == "auth") return std::string("auth");
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::nullopt;
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

AuthorityParts split_user_info(std::string_view authority) {
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {std::nullopt, std::string(authority)};
  std::string_view info = authority.substr(0, at);
  auto colon = info.find(':');
  Credentials credentials{percent_decode(info.substr(0, colon)),
                          colon == std::string_view::npos ? std::string() : percent_decode(info.substr(colon + 1))};
  return {std::move(credentials), std::string(authority.substr(at + 1))};
}

std::optional<std::string> Challenge::param(std::string_view name) const {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return std::nullopt;
}

std::vector<Challenge> parse_challenges(std::string_view text) {
  std::vector<Challenge> challenges;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  while (i < text.size()) {
    skip_space();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t begin = i;
    while (i < text.size() && is_tchar(text[i])) ++i;
    if (i == begin) {  // not a token: skip the character
      ++i;
      continue;
    }
    std::string token = ascii_lower(text.substr(begin, i - begin));
    skip_space();
    if (i >= text.size() || text[i] != '=') {  // a token alone starts a new challenge
      challenges.push_back(Challenge{std::move(token), {}});
      continue;
    }
    ++i;  // '='
    skip_space();
    std::string value;
    if (i < text.size() && text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i]);
      }
      if (i < text.size()) ++i;  // closing quote
    } else {
      std::size_t start = i;
      while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') ++i;
      value = std::string(text.substr(start, i - start));
    }
    if (!challenges.empty()) challenges.back().params.emplace_back(std::move(token), std::move(value));
  }
  return challenges;
}

std::string basic_authorization(const Credentials& credentials) {
  return "Basic " + base64(credentials.user + ":" + credentials.password);
}

std::optional<std::string> digest_authorization(const Challenge& challenge, const Credentials& credentials,
                                                const DigestRequest& request) {
  auto algorithm = digest_algorithm(challenge);
  auto qop = choose_qop(challenge);
  if (!algorithm || !qop) return std::nullopt;
  const EVP_MD* md = algorithm->algorithm->md();
  std::string realm = challenge.param("realm").value_or("");
  std::string nonce = challenge.param("nonce").value_or("");
  char nc[9];
  std::snprintf(nc, sizeof(nc), "%08x", request.nc);

  std::string ha1 = hash_hex(md, credentials.user + ":" + realm + ":" + credentials.password);
  if (algorithm->session) ha1 = hash_hex(md, ha1 + ":" + nonce + ":" + std::string(request.cnonce));
  std::string ha2 = hash_hex(md, std::string(request.method) + ":" + std::string(request.uri));
  std::string response = qop->empty() ? hash_hex(md, ha1 + ":" + nonce + ":" + ha2)
                                      : hash_hex(md, ha1 + ":" + nonce + ":" + nc + ":" + std::string(request.cnonce) +
                                                         ":" + *qop + ":" + ha2);

  std::string header = "Digest username=" + quoted(credentials.user) + ", realm=" + quoted(realm) +
                       ", uri=" + quoted(request.uri);
  if (auto named = challenge.param("algorithm")) header += ", algorithm=" + *named;
  header += ", nonce=" + quoted(nonce);
  if (!qop->empty())
    header += ", nc=" + std::string(nc) + ", cnonce=" + quoted(request.cnonce) + ", qop=" + *qop;
  header += ", response=" + quoted(response);
  if (auto opaque = challenge.param("opaque")) header += ", opaque=" + quoted(*opaque);
  return header;
}

std::optional<std::string> answer_challenges(const std::vector<Challenge>& challenges, const Credentials& credentials,
                                             const DigestRequest& request) {
  const Challenge* best = nullptr;
  int best_rank = 0;
  for (const Challenge& c : challenges) {
    int rank = 0;
    if (c.scheme == "digest") {
      auto algorithm = digest_algorithm(c);
      if (algorithm && choose_qop(c)) rank = 1 + algorithm->algorithm->rank;
    } else if (c.scheme == "basic") {
      rank = 1;
    }
    if (rank > best_rank) {
      best = &c;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  if (best->scheme == "basic") return basic_authorization(credentials);
  return digest_authorization(*best, credentials, request);
}

std::string new_cnonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) throw std::runtime_error("no random bytes for the client nonce");
  return to_hex(bytes, sizeof(bytes));
}

}  // namespace glimmet::net_cam
