#ifndef TARNPLC_CONNECT_KEPT_LINKS_H_
#define TARNPLC_CONNECT_KEPT_LINKS_H_

#include <functional>
#include <mutex>
#include <string>

#include "connect/link_commands.h"

// The links open when the program last stopped, however it stopped (closed,
// killed, a power cut), so that a restart opens them again and the station
// watches its cabinets with no one at the page. Kept in the file "links"
// beside "config", replaced whole on each change (base/durable_file.h).

// One link as kept. `where` is as the link takes it: the serial port's name
// (GBK bytes, as the commands give it) or the TCP link's dotted address.
// `protocol` (the page's protocol value, 1..4; 0: none) and `slave` (0: none)
// name the cabinet last shown over the link.
struct KeptLink {
  bool open = false;
  std::string where;
  int protocol = 0;
  int slave = 0;
};
struct KeptLinks {
  KeptLink serial;
  KeptLink tcp;
};

// The file's text: a first line "tarnplc-links 1", then one line per link,
//   serial|tcp open|closed PROTOCOL SLAVE WHERE
// with WHERE in UTF-8 up to the line's end. A link that is closed keeps
// nothing else.
std::string KeptLinksText(const KeptLinks& links);
// False, with the reason in *error, for a text that is not such a file (or
// one of a newer version); *links is then all closed.
bool ParseKeptLinks(const std::string& text, KeptLinks* links, std::string* error);

// The program's memory of its links. Thread-safe: told by the call hook after
// each link command and by the scan of the cabinet it shows, read by the
// page's requests.
class LinkMemory {
 public:
  static constexpr const char* kFileName = "links";

  // Reads the file; a missing one keeps nothing, a damaged or newer one
  // keeps nothing and says why in load_error() (the next link command
  // replaces it).
  explicit LinkMemory(std::string folder);

  KeptLinks Kept() const;
  const std::string& load_error() const { return load_error_; }

  // Said when the file could not be written; the memory keeps the new state
  // and the next change writes again. Set before the memory is shared.
  void SetOnWriteFailed(std::function<void(const std::string& why)> say) { on_write_failed_ = std::move(say); }

  // After a link command ran: each link's state now; written only on a
  // change. A link opened elsewhere than before forgets the cabinet shown.
  void LinksNow(bool serial_open, const std::string& port, bool tcp_open, const std::string& address);
  // The cabinet shown over an open link (by the scan); written only on a
  // change. Over a closed link it is not kept.
  void Shown(bool over_serial, int protocol, int slave);

 private:
  // Writes the file if `next` differs from what it holds. Under the lock.
  void Keep(const KeptLinks& next);

  const std::string folder_;
  std::string load_error_;
  std::function<void(const std::string&)> on_write_failed_;
  mutable std::mutex mutex_;
  KeptLinks kept_;
  bool written_ = true;  // the file holds kept_ (false after a failed write)
};

// After `command` ran: when it opens or closes a link, tells `memory` how
// the links stand now, from the links themselves.
void RememberLinksAfter(const char* command, const Links& links, LinkMemory& memory);
// At start, before the page serves: says the memory's load error, and from
// now on each write that fails, through `say`; opens again the links kept
// open, the serial port by its name and the TCP link to its address. One
// that does not open now stays open and away and comes up as a lost one
// does (said too); one that may not be opened is closed and forgotten.
void ReopenKeptLinks(LinkMemory& memory, Links& links, const std::function<void(const std::string&)>& say);

#endif  // TARNPLC_CONNECT_KEPT_LINKS_H_
