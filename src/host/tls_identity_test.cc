/*
 * Tests TlsIdentity on real files in temporary folders: that OwnIn makes its pair once and then
 * reads it back, what it does when one of the two files is gone, and which pairs Load turns down.
 * OwnIn makes the keys and certificates for the Load cases too, so none is kept with the tests.
 * Contents and Write reach the files directly, to compare them around a call or to plant a wrong
 * one.
 */
#include "host/tls_identity.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <fstream>
#include <sstream>

#include "base/durable_file.h"
#include "base/testing.h"

namespace {

// Binary mode keeps the bytes as they are, so two results compare equal only for identical files.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the file is complete when Write
// returns.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Made once, then the same certificate at every start; a server context
// takes it.
TEST(TlsIdentity, OwnIsMadeOnceAndKept) {
  TempFolder folder;
  bool made = false;
  std::string error;
  std::unique_ptr<TlsIdentity> first = TlsIdentity::OwnIn(folder.path(), "192.168.5.9", &made, &error);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(made);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"tls-cert.pem", "tls-key.pem"}));
  // 32 pairs of two digits and the 31 colons between them: 32 * 3 - 1 = 95 characters.
  EXPECT_EQ(first->fingerprint().size(), 32u * 3 - 1);
  EXPECT_EQ(first->fingerprint().find_first_not_of("0123456789ABCDEF:"), std::string::npos);

  // `made` is still true from the first call, so the check below shows that OwnIn itself sets it
  // to false.
  std::unique_ptr<TlsIdentity> again = TlsIdentity::OwnIn(folder.path(), "192.168.5.9", &made, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(made);
  EXPECT_EQ(again->fingerprint(), first->fingerprint());
  // The names browsers reach it by, as read back from the file.
  EXPECT_EQ(again->names(), (std::vector<std::string>{"localhost", "127.0.0.1", "192.168.5.9"}));

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_TRUE(again->SetUp(*ctx));
  EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
  SSL_CTX_free(ctx);
}

// A start cut short before the certificate was written makes both anew; a
// certificate whose key is gone is never replaced, as remote users may know
// its fingerprint.
TEST(TlsIdentity, HalfMadeOwnIdentity) {
  TempFolder folder;
  const std::string cert = PathIn(folder.path(), TlsIdentity::kCertName);
  const std::string key = PathIn(folder.path(), TlsIdentity::kKeyName);
  bool made = false;
  std::string error;
  ASSERT_TRUE(TlsIdentity::OwnIn(folder.path(), "0.0.0.0", &made, &error)) << error;
  const std::string old_key = Contents(key);
  std::remove(cert.c_str());
  ASSERT_TRUE(TlsIdentity::OwnIn(folder.path(), "0.0.0.0", &made, &error)) << error;
  EXPECT_TRUE(made);
  // A different text shows that the leftover key was replaced, not reused for a new certificate.
  EXPECT_NE(Contents(key), old_key);

  const std::string kept_cert = Contents(cert);
  std::remove(key.c_str());
  EXPECT_FALSE(TlsIdentity::OwnIn(folder.path(), "0.0.0.0", &made, &error));
  EXPECT_NE(error.find(TlsIdentity::kKeyName), std::string::npos) << error;
  EXPECT_EQ(Contents(cert), kept_cert);
}

TEST(TlsIdentity, SiteFilesThatDoNotServe) {
  TempFolder one;
  TempFolder two;
  bool made = false;
  std::string error;
  ASSERT_TRUE(TlsIdentity::OwnIn(one.path(), "0.0.0.0", &made, &error)) << error;
  ASSERT_TRUE(TlsIdentity::OwnIn(two.path(), "0.0.0.0", &made, &error)) << error;
  const std::string cert = PathIn(one.path(), TlsIdentity::kCertName);
  const std::string key = PathIn(one.path(), TlsIdentity::kKeyName);
  const std::string not_pem = PathIn(one.path(), "not.pem");
  Write(not_pem, "hello\n");
  // `says` is a part of the message that tells the cases apart. Swapped files give the same
  // message as plain text, since a key file is PEM but holds no certificate.
  struct Case {
    const char* what;
    std::string cert, key, says;
  } cases[] = {
      {"another's key", cert, PathIn(two.path(), TlsIdentity::kKeyName), "is not that of"},
      {"no certificate file", PathIn(one.path(), "missing.pem"), key, "missing.pem"},
      {"no certificate in it", not_pem, key, "no PEM certificate"},
      {"no key in it", cert, not_pem, "not.pem"},
      {"key and certificate swapped", key, cert, "no PEM certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied so that a message left by the case before cannot satisfy this one.
    error.clear();
    EXPECT_FALSE(TlsIdentity::Load(c.cert, c.key, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // The same two files load together, so the refusals above come from what each case put in their
  // place.
  std::unique_ptr<TlsIdentity> good = TlsIdentity::Load(cert, key, &error);
  ASSERT_TRUE(good) << error;
}

}  // namespace
