/*
 * Gives the server its certificate and private key, either read from PEM files or made once and
 * kept in a folder. Load and OwnIn both end in the constructor, which takes ownership of the
 * OpenSSL objects and derives the names and the fingerprint from the certificate. SetUp then hands
 * them to a TLS context. Until the constructor has them, smart pointers hold the objects, so an
 * early return frees what was made so far. Failures are told through `error`, with OpenSSL's own
 * reason where its error queue has one.
 */
#include "host/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/durable_file.h"
#include "base/ipv4.h"

namespace {

// Ten years of 366 days, 316224000 seconds, which fits a long of 32 bits as Windows has.
const long kValidSeconds = 10L * 366 * 24 * 3600;

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// Frees the certificates in the stack along with the stack itself.
void FreeChain(STACK_OF(X509)* chain) { sk_X509_pop_free(chain, X509_free); }
using ChainPtr = std::unique_ptr<STACK_OF(X509), Freer<STACK_OF(X509), FreeChain>>;

// OpenSSL's reason for the latest failure, and clears its queue.
std::string Why() {
  // The queue is emptied even when the reason is used, so that an old error is not taken for the
  // cause of a later failure.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "error " + std::to_string(code);
}

bool NoSuchFile() {
  // Only peeks, so that Why() can still give the reason afterwards. It has to be asked right after
  // the failed open, before another OpenSSL call adds to the queue.
  unsigned long code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_BIO && ERR_GET_REASON(code) == BIO_R_NO_SUCH_FILE;
}

// A PEM file's certificates, the first the server's own.
ChainPtr ReadCertificates(const std::string& path, std::string* error) {
  BioPtr in(BIO_new_file(path.c_str(), "r"));
  if (!in) {
    *error = "cannot read " + path + ": " + Why();
    return nullptr;
  }
  // The stack takes over each certificate pushed and frees it with itself.
  ChainPtr certs(sk_X509_new_null());
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) sk_X509_push(certs.get(), cert);
  // The loop ends at the end of the file, which OpenSSL reports as an error.
  ERR_clear_error();
  if (sk_X509_num(certs.get()) == 0) {
    *error = path + " holds no PEM certificate";
    return nullptr;
  }
  return certs;
}

KeyPtr ReadKey(const std::string& path, std::string* error) {
  BioPtr in(BIO_new_file(path.c_str(), "r"));
  // A file that does not open and one without a readable key both end as a null key, so one
  // message serves both, with the reason taken from the queue.
  KeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) *error = "cannot read a private key from " + path + ": " + Why();
  return key;
}

std::string Pem(int (*write)(BIO*, void*), void* object) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || !write(out.get(), object)) return std::string();
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  // `data` points into the BIO's own memory, which goes when `out` does, hence the copy.
  return std::string(data, static_cast<size_t>(size));
}

// No cipher and no password: the key is written in the clear, which is why OwnIn stores it with
// access for the owner only.
int WriteKey(BIO* out, void* key) {
  return PEM_write_bio_PrivateKey(out, static_cast<EVP_PKEY*>(key), nullptr, nullptr, 0, nullptr, nullptr);
}

int WriteCert(BIO* out, void* cert) { return PEM_write_bio_X509(out, static_cast<X509*>(cert)); }

bool AddExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The certificate stands as both issuer and subject, as it signs itself. The "hash" value is
  // computed from the subject's public key, so the key must be set before that extension is added.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return extension && X509_add_ext(cert, extension.get(), -1);
}

// A self-signed server certificate for `key`.
X509Ptr SelfSigned(EVP_PKEY* key, const std::string& address) {
  X509Ptr cert(X509_new());
  unsigned char serial[16];
  if (!cert || RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  serial[0] &= 0x7f;  // a positive number
  BignumPtr serial_number(BN_bin2bn(serial, sizeof serial, nullptr));
  std::string names = "DNS:localhost,IP:127.0.0.1";
  if (ParseIpv4(address) && address != "0.0.0.0" && address != "127.0.0.1") names += ",IP:" + address;
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The order matters: the subject is filled before it is copied as the issuer, the public key is
  // set before the extensions, and the signature comes last because it covers all the rest.
  // Version 2 means X.509 v3, as the field counts from zero, and extensions need v3. The first
  // step that fails ends the chain.
  if (!serial_number || !BN_to_ASN1_INTEGER(serial_number.get(), X509_get_serialNumber(cert.get())) ||
      !X509_set_version(cert.get(), 2) ||
      // An hour back, for clocks a little behind this one.
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds) ||
      !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("tarnplc"), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), name) || !X509_set_pubkey(cert.get(), key) ||
      !AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, names) ||
      !X509_sign(cert.get(), key, EVP_sha256())) {
    return nullptr;
  }
  return cert;
}

void FreeNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, FreeNames>>;

// The DNS names and IPv4 addresses among the certificate's subject
// alternative names.
std::vector<std::string> AlternativeNames(X509* cert) {
  std::vector<std::string> out;
  // Null when the certificate has no such extension; the loop then does not run and the list stays
  // empty.
  NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                       static_cast<size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
      const unsigned char* ip = ASN1_STRING_get0_data(name->d.iPAddress);
      out.push_back(std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
                    std::to_string(ip[3]));
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<TlsIdentity> TlsIdentity::Load(const std::string& cert_path, const std::string& key_path,
                                               std::string* error) {
  ChainPtr chain = ReadCertificates(cert_path, error);
  if (!chain) return nullptr;
  KeyPtr key = ReadKey(key_path, error);
  if (!key) return nullptr;
  // Takes the server's own certificate off the front, so that the chain keeps only those that
  // follow it and SetUp does not add the first one twice.
  X509Ptr cert(sk_X509_shift(chain.get()));
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    *error = "the key in " + key_path + " is not that of the certificate in " + cert_path;
    return nullptr;
  }
  return std::unique_ptr<TlsIdentity>(new TlsIdentity(cert.release(), chain.release(), key.release()));
}

std::unique_ptr<TlsIdentity> TlsIdentity::OwnIn(const std::string& folder, const std::string& address,
                                                bool* made, std::string* error) {
  *made = false;
  const std::string cert_path = PathIn(folder, kCertName);
  const std::string key_path = PathIn(folder, kKeyName);
  {
    BioPtr existing(BIO_new_file(cert_path.c_str(), "r"));
    // A certificate that exists is used or the call fails; it is never replaced. If its key is
    // missing or does not match, Load reports that instead of making a new pair, which would
    // change the fingerprint.
    if (existing) return Load(cert_path, key_path, error);
    if (!NoSuchFile()) {
      *error = "cannot read " + cert_path + ": " + Why();
      return nullptr;
    }
    ERR_clear_error();
  }
  KeyPtr key(EVP_EC_gen("P-256"));
  // Each step runs only if the one before gave something, so a failure anywhere leaves an empty
  // PEM text and the one check below catches it.
  X509Ptr cert(key ? SelfSigned(key.get(), address) : nullptr);
  const std::string key_pem = cert ? Pem(WriteKey, key.get()) : std::string();
  const std::string cert_pem = cert ? Pem(WriteCert, cert.get()) : std::string();
  if (key_pem.empty() || cert_pem.empty()) {
    *error = "cannot make a certificate: " + Why();
    return nullptr;
  }
  // The key goes first because the certificate's file is what marks the pair as made. Stopped
  // between the two writes, the next run finds no certificate and makes both anew; the other way
  // round, it would find a certificate without its key and fail in Load.
  if (ReplaceFileDurably(folder, kKeyName, reinterpret_cast<const uint8_t*>(key_pem.data()), key_pem.size(),
                         FileAccess::kOwnerOnly) != ReplaceOutcome::kWhole) {
    *error = "cannot write " + key_path;
    return nullptr;
  }
  if (ReplaceFileDurably(folder, kCertName, reinterpret_cast<const uint8_t*>(cert_pem.data()), cert_pem.size()) !=
      ReplaceOutcome::kWhole) {
    *error = "cannot write " + cert_path;
    return nullptr;
  }
  *made = true;
  // A self-signed certificate has no issuers to send along, so its chain is an empty stack.
  return std::unique_ptr<TlsIdentity>(new TlsIdentity(cert.release(), sk_X509_new_null(), key.release()));
}

TlsIdentity::TlsIdentity(X509* cert, stack_st_X509* chain, EVP_PKEY* key)
    : cert_(cert), chain_(chain), key_(key), names_(AlternativeNames(cert)) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(cert_, EVP_sha256(), digest, &size);
  static const char kDigits[] = "0123456789ABCDEF";
  // Two hex digits a byte with colons between: AF gives "AF", and the 32 bytes of SHA-256 make 95
  // characters.
  for (unsigned int i = 0; i < size; ++i) {
    if (i > 0) fingerprint_ += ':';
    fingerprint_ += kDigits[digest[i] >> 4];
    fingerprint_ += kDigits[digest[i] & 15];
  }
}

TlsIdentity::~TlsIdentity() {
  X509_free(cert_);
  FreeChain(chain_);
  EVP_PKEY_free(key_);
}

bool TlsIdentity::SetUp(SSL_CTX& ctx) const {
  SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  // The certificate goes in before the key, so that the key can be checked against it. The context
  // takes references of its own to the certificates and the key, so this object still frees its
  // own and can set up more than one context.
  if (!SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) || !SSL_CTX_use_certificate(&ctx, cert_)) return false;
  for (int i = 0; i < sk_X509_num(chain_); ++i) {
    if (!SSL_CTX_add1_chain_cert(&ctx, sk_X509_value(chain_, i))) return false;
  }
  return SSL_CTX_use_PrivateKey(&ctx, key_) && SSL_CTX_check_private_key(&ctx);
}
