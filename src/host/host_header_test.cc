#include "host/host_header.h"

#include <gtest/gtest.h>

namespace {

TEST(HostHeader, NamesTheServerByItsAddressItsNamesOrLocalhostAtItsPort) {
  const ServedAt https{"https", "0.0.0.0", 443, {"Cabinet.Site.example", "*.plc.example", "10.1.2.3"}};
  const ServedAt https_other_port{"https", "192.168.7.2", 8443, {"cabinet.site.example"}};
  const ServedAt http{"http", "127.0.0.1", 80, {}};
  struct Case {
    const char* host;
    const ServedAt& at;
    bool named;
  };
  const Case cases[] = {
      // Without a port: the scheme's own.
      {"cabinet.site.example", https, true},
      {"cabinet.site.example", https_other_port, false},
      {"localhost", https, true},
      {"127.0.0.1", http, true},
      {"localhost", http, true},
      // With one: it must be the server's.
      {"cabinet.site.example:443", https, true},
      {"cabinet.site.example:8443", https_other_port, true},
      {"cabinet.site.example:443", https_other_port, false},
      {"127.0.0.1:80", http, true},
      {"127.0.0.1:443", http, false},
      {"localhost:", https, false},
      {"localhost:0443", https, false},
      // Names in any case, fully qualified or not.
      {"CABINET.site.Example", https, true},
      {"cabinet.site.example.", https, true},
      {"LocalHost:443", https, true},
      // A wildcard stands for one label.
      {"a.plc.example", https, true},
      {"plc.example", https, false},
      {"a.b.plc.example", https, false},
      {".plc.example", https, false},
      // Every address of the machine when it listens on all; else its own.
      {"192.168.7.2", https, true},
      {"192.168.7.2:8443", https_other_port, true},
      {"192.168.7.3:8443", https_other_port, false},
      {"10.1.2.3:8443", https_other_port, false},
      // Any other name, or none.
      {"evil.example", https, false},
      {"cabinet.site.example.evil.example", https, false},
      {"evil-cabinet.site.example", https, false},
      {"", https, false},
      {":443", https, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostNamesServer(c.host, c.at), c.named) << c.host << " at " << c.at.address << ":" << c.at.port;
  }
}

}  // namespace
