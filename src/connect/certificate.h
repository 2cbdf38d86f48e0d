#pragma once
// The pairing server's certificate: self-signed, made afresh for every session.
#include <memory>
#include <string>

#include "base/result.h"

namespace boost::asio::ssl {
class context;
}

namespace glimmet::connect {

struct CertificatePem {
  std::string certificate;  // one X.509 certificate, PEM
  std::string private_key;  // its key, PKCS#8 PEM
};

// A new ECDSA P-256 key and a certificate for it, signed with itself
// (ECDSA-SHA256), whose subject alternative names are `ip` (an IP-address
// entry) and "localhost" (a DNS entry), in that order. OpenSSL's error text on
// failure.
Result<CertificatePem> make_certificate(const std::string& ip);

// A TLS server context serving that certificate chain and key; the TLS
// library's error text on failure.
Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const CertificatePem& pem);

}  // namespace glimmet::connect
