#ifndef TARNPLC_HOST_TLS_IDENTITY_H_
#define TARNPLC_HOST_TLS_IDENTITY_H_

#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
struct stack_st_X509;  // STACK_OF(X509)

// The certificate and private key with which the page is served over HTTPS
// to other machines: a site's own, or one the program makes for itself.
class TlsIdentity {
 public:
  // The names of the program's own, beside its settings.
  static constexpr const char* kCertName = "tls-cert.pem";
  static constexpr const char* kKeyName = "tls-key.pem";

  // A site's own: the certificate (PEM, followed by any intermediate
  // certificates that lead to its authority) and its private key (PEM,
  // unencrypted). Nullptr, with the reason in *error, when either cannot be
  // read or the key is not the certificate's.
  static std::unique_ptr<TlsIdentity> Load(const std::string& cert_path, const std::string& key_path,
                                           std::string* error);

  // The program's own in `folder`, made there if it has none yet (*made is
  // then true): a self-signed certificate for an ECDSA P-256 key, valid ten
  // years, naming `address` (dotted IPv4; 0.0.0.0 names none) besides
  // "localhost" and 127.0.0.1. The key file is the user's alone from the
  // moment it exists (FileAccess::kOwnerOnly); the certificate is written
  // after it, so a start cut short leaves a key without a certificate, made again the
  // next time. A certificate without its key is an error, never replaced:
  // remote users may have learnt its fingerprint.
  static std::unique_ptr<TlsIdentity> OwnIn(const std::string& folder, const std::string& address, bool* made,
                                            std::string* error);

  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  // The SHA-256 fingerprint of the certificate as browsers show it: 32
  // upper-case hex pairs joined by colons.
  const std::string& fingerprint() const { return fingerprint_; }
  // The names the certificate is for (its subject alternative names, DNS
  // names and IPv4 addresses as text), by which browsers reach the page.
  const std::vector<std::string>& names() const { return names_; }

  // Makes `ctx` serve this certificate, its chain and key, with TLS 1.2 and
  // 1.3 only. False when OpenSSL refuses any of it.
  bool SetUp(SSL_CTX& ctx) const;

 private:
  TlsIdentity(X509* cert, stack_st_X509* chain, EVP_PKEY* key);

  X509* cert_;
  stack_st_X509* chain_;  // may be empty
  EVP_PKEY* key_;
  std::string fingerprint_;
  std::vector<std::string> names_;
};

#endif  // TARNPLC_HOST_TLS_IDENTITY_H_
