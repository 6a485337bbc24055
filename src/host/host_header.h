#ifndef TARNPLC_HOST_HOST_HEADER_H_
#define TARNPLC_HOST_HOST_HEADER_H_

#include <string>
#include <vector>

// Where a server listens and the names it answers to.
struct ServedAt {
  std::string scheme = "http";  // "http" or "https"
  std::string address;          // dotted IPv4; 0.0.0.0 for every address
  int port = 0;
  // Names besides the address and "localhost": the certificate's (a
  // wildcard "*.site.example" stands for one label) and the site's own.
  std::vector<std::string> names;
};

// Whether a request's Host header ("name" or "name:port") names the server
// at `at`: its address (any dotted IPv4 when it listens on every address),
// "localhost" or one of its names, in any case, at its port, the scheme's
// own (80, 443) when Host gives none. Any other name is refused: it is what
// a web page needs that points its own name at this machine (DNS
// rebinding) to call the server from the browser.
bool HostNamesServer(const std::string& host, const ServedAt& at);

#endif  // TARNPLC_HOST_HOST_HEADER_H_
