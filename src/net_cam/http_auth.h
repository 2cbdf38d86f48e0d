#pragma once
// HTTP authentication for cameras whose URL carries "user:password@": the
// user information taken out of the authority, the WWW-Authenticate
// challenges of a 401 answer, and the Authorization header that answers them
// (Digest with MD5, SHA-256 or SHA-512-256, plain or "-sess", qop=auth; or
// Basic). Pure functions, apart from new_cnonce.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glimmet::net_cam {

struct Credentials {
  std::string user;
  std::string password;
  bool operator==(const Credentials&) const = default;
};

// An authority as written in a URL, split at the last "@": the user
// information (percent-decoded; the password is empty when there is no ":")
// and the address to connect to. Without "@" there are no credentials.
struct AuthorityParts {
  std::optional<Credentials> credentials;
  std::string address;
};
AuthorityParts split_user_info(std::string_view authority);

// One challenge of a WWW-Authenticate header: the scheme in lower case and its
// parameters (names in lower case, quoted values unquoted).
struct Challenge {
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> param(std::string_view name) const;
};

// Every challenge in one WWW-Authenticate value ("Digest realm=\"x\", nonce=...,
// Basic realm=\"y\""). Malformed pieces are skipped.
std::vector<Challenge> parse_challenges(std::string_view header_value);

// What one Digest answer is computed from besides the challenge.
struct DigestRequest {
  std::string_view method;  // "GET"
  std::string_view uri;     // the request target as sent
  std::string_view cnonce;
  unsigned nc = 1;
};

// "Basic " + base64(user ":" password).
std::string basic_authorization(const Credentials& credentials);

// The Digest answer to `challenge`; nothing when its algorithm is unknown or it
// offers qop values of which none is "auth".
std::optional<std::string> digest_authorization(const Challenge& challenge, const Credentials& credentials,
                                                const DigestRequest& request);

// The Authorization value for the strongest challenge this client can answer
// (Digest by its algorithm, then Basic); nothing when none is usable.
std::optional<std::string> answer_challenges(const std::vector<Challenge>& challenges, const Credentials& credentials,
                                             const DigestRequest& request);

// A fresh client nonce: 16 random bytes as 32 hex digits.
std::string new_cnonce();

}  // namespace glimmet::net_cam
