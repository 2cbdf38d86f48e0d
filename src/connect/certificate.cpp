#include "connect/certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

namespace glimmet::connect {
namespace {

constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384";

// The validity window: a day back (phones with a slightly wrong clock), a
// year ahead (a session has no absolute end).
constexpr long VALID_BEFORE = -24L * 3600;
constexpr long VALID_AFTER = 365L * 24 * 3600;

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
void free_bio(BIO* b) { BIO_free(b); }
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, free_bio>>;

// The newest OpenSSL error in words, or `what` when the queue is empty.
std::string openssl_error(const char* what) {
  unsigned long code = ERR_get_error();
  std::string text = what;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Result<std::string> bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  if (size <= 0 || !data) return fail(openssl_error("write PEM"));
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

Result<CertificatePem> make_certificate(const std::string& ip) {
  ERR_clear_error();
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return fail(openssl_error("generate an EC P-256 key"));

  CertPtr cert(X509_new());
  if (!cert) return fail(openssl_error("allocate a certificate"));
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1) return fail(openssl_error("set the version"));

  // A random positive 127-bit serial number.
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail(openssl_error("make a serial number"));
  serial[0] &= 0x7f;
  BnPtr serial_bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!serial_bn || !BN_to_ASN1_INTEGER(serial_bn.get(), X509_get_serialNumber(cert.get())))
    return fail(openssl_error("set the serial number"));

  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), VALID_BEFORE) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), VALID_AFTER))
    return fail(openssl_error("set the validity"));

  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("Glimmet pairing"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1)
    return fail(openssl_error("set the subject"));
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return fail(openssl_error("set the public key"));

  std::string san = "IP:" + ip + ",DNS:localhost";
  if (!add_extension(cert.get(), NID_subject_alt_name, san.c_str()) ||
      !add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !add_extension(cert.get(), NID_ext_key_usage, "serverAuth"))
    return fail(openssl_error("add the certificate extensions"));

  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return fail(openssl_error("sign the certificate"));

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio) return fail(openssl_error("allocate a buffer"));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) return fail(openssl_error("write the certificate"));
  // PEM_write_bio_PrivateKey writes PKCS#8 ("BEGIN PRIVATE KEY").
  if (PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return fail(openssl_error("write the private key"));

  auto cert_text = bio_text(cert_bio.get());
  if (!cert_text) return fail(cert_text.error());
  auto key_text = bio_text(key_bio.get());
  if (!key_text) return fail(key_text.error());
  return CertificatePem{std::move(*cert_text), std::move(*key_text)};
}

Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const CertificatePem& pem) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                   ec);
  if (ec) return fail(ec.message());
  // TLS 1.2 offers only the AEAD suites (the certificate's key is ECDSA):
  // CBC suites are what padding-oracle attacks need, and phones' browsers
  // speak these. TLS 1.3's suites are all AEAD and stay as the library has
  // them. ChaCha20 goes first for a client that puts it first (a phone without
  // AES instructions); otherwise the server's order holds.
  SSL_CTX* native = ctx->native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, TLS12_SUITES) != 1)
    return fail(openssl_error("set the TLS versions and cipher suites"));
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_PRIORITIZE_CHACHA | SSL_OP_NO_RENEGOTIATION);
  ctx->use_certificate_chain(boost::asio::buffer(pem.certificate), ec);
  if (!ec) ctx->use_private_key(boost::asio::buffer(pem.private_key), ssl::context::pem, ec);
  if (ec) return fail(ec.message());
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) return fail(openssl_error("the key does not match"));
  return ctx;
}

}  // namespace glimmet::connect
