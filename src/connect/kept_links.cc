/*
 * Keeps the state of the serial and TCP links in a small text file, so that a restart can open
 * them again. LinkMemory's constructor parses the file into kept_. LinksNow and Shown then each
 * take the mutex, change a copy of kept_ and hand it to Keep, which writes the file only when the
 * copy differs or the last write failed. ReopenKeptLinks runs once at start, and
 * RememberLinksAfter runs after each command. Both end by recording what the link objects
 * themselves report.
 */
#include "connect/kept_links.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

#include "base/durable_file.h"
#include "base/ipv4.h"
#include "base/text.h"
#include "command/encoding.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"

namespace {

const char kHeader[] = "tarnplc-links";
const int kVersion = 1;
// Two short lines; anything longer was not written by this program.
const size_t kMaxFile = 1024;

// Serves two callers: Keep, to tell a change from a repeat, and ParseLine, to check that a closed
// link carries nothing else.
bool operator==(const KeptLink& a, const KeptLink& b) {
  return a.open == b.open && a.where == b.where && a.protocol == b.protocol && a.slave == b.slave;
}
bool operator==(const KeptLinks& a, const KeptLinks& b) { return a.serial == b.serial && a.tcp == b.tcp; }

// `where` comes last because it may hold spaces itself. An open link at COM3 with protocol 1 and
// slave 3 gives "serial open 1 3 COM3". An empty `where` adds no trailing space.
std::string LinkLine(const char* name, const KeptLink& link) {
  std::string line = std::string(name) + (link.open ? " open " : " closed ") + std::to_string(link.protocol) +
                     " " + std::to_string(link.slave);
  if (!link.where.empty()) line += " " + GbkToUtf8(link.where);
  return line + "\n";
}

// A whole decimal number in [low, high].
std::optional<int> Number(const std::string& text, int low, int high) {
  // At most three digits, so the value stays within 999 and cannot overflow. A sign is refused
  // below as a non-digit.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// "NAME open|closed PROTOCOL SLAVE[ WHERE]" into *link; false for anything else.
bool ParseLine(const std::string& line, const char* name, KeptLink* link) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Splits at the first four spaces only. For "serial open 1 3 COM 3" start ends up after the
  // fourth space, so the rest, "COM 3", stays whole as the place.
  while (fields.size() < 4) {
    size_t space = line.find(' ', start);
    fields.push_back(line.substr(start, space - start));
    if (space == std::string::npos) {
      // No space is left, so the place is empty; substr at the line's size is still valid.
      start = line.size();
      break;
    }
    start = space + 1;
  }
  if (fields.size() != 4 || fields[0] != name) return false;
  if (fields[1] != "open" && fields[1] != "closed") return false;
  std::optional<int> protocol = Number(fields[2], 0, 4);
  std::optional<int> slave = Number(fields[3], 0, 247);
  const std::string where = line.substr(start);
  if (!protocol || !slave || !IsUtf8(where)) return false;
  // *link is filled before the last two checks, so after a false return it may hold a refused
  // line. ParseKeptLinks therefore parses into its own copy.
  link->open = fields[1] == "open";
  link->where = Utf8ToGbk(where);
  link->protocol = *protocol;
  link->slave = *slave;
  // "serial closed 1 3" is refused here: a closed link must equal a default one.
  if (!link->open) return *link == KeptLink();
  return !link->where.empty();
}

}  // namespace

std::string KeptLinksText(const KeptLinks& links) {
  return std::string(kHeader) + " " + std::to_string(kVersion) + "\n" + LinkLine("serial", links.serial) +
         LinkLine("tcp", links.tcp);
}

bool ParseKeptLinks(const std::string& text, KeptLinks* links, std::string* error) {
  *links = KeptLinks();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A file saved by a Windows editor ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  const std::string header = std::string(kHeader) + " ";
  if (lines.empty() || lines[0].compare(0, header.size(), header) != 0) {
    *error = "not a file of links";
    return false;
  }
  // The version is judged before the rest, so a newer file may have a different layout and still
  // get its own message. Text that is no number from 1 to 999 falls through to "damaged".
  std::optional<int> version = Number(lines[0].substr(header.size()), 1, 999);
  if (version && *version > kVersion) {
    *error = "written by a newer version of the program";
    return false;
  }
  KeptLinks read;
  if (!version || lines.size() != 3 || text.back() != '\n' || !ParseLine(lines[1], "serial", &read.serial) ||
      !ParseLine(lines[2], "tcp", &read.tcp) || (read.tcp.open && !ParseIpv4(read.tcp.where))) {
    *error = "damaged";
    return false;
  }
  *links = std::move(read);
  return true;
}

LinkMemory::LinkMemory(std::string folder) : folder_(std::move(folder)) {
  // One byte over the limit, so that a file that is too long shows as a count above kMaxFile.
  std::string text(kMaxFile + 1, '\0');
  std::optional<size_t> got = ReadFileForUpdate(folder_, kFileName, reinterpret_cast<uint8_t*>(&text[0]), text.size());
  if (!got) return;  // none yet
  text.resize(*got);
  std::string why = *got > kMaxFile ? "too large" : "";
  if (why.empty()) ParseKeptLinks(text, &kept_, &why);
  if (!why.empty()) {
    kept_ = KeptLinks();
    load_error_ = std::string(kFileName) + ": " + why + "; no link is opened again";
    // Forces the next Keep to write even if every link is still closed, which replaces the bad
    // file.
    written_ = false;
  }
}

KeptLinks LinkMemory::Kept() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return kept_;
}

void LinkMemory::LinksNow(bool serial_open, const std::string& port, bool tcp_open, const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  KeptLinks next = kept_;
  // A port name with a line break would end its line early: not kept.
  const bool serial_kept = serial_open && !port.empty() && port.find_first_of("\r\n") == std::string::npos;
  // The tuples hold pointers, so the loop changes `next` itself. A link still open at the same
  // place is left alone and keeps its protocol and slave.
  for (auto [link, open, where] : {std::make_tuple(&next.serial, serial_kept, &port),
                                   std::make_tuple(&next.tcp, tcp_open && !address.empty(), &address)}) {
    if (!open) {
      *link = KeptLink();
    } else if (!link->open || link->where != *where) {
      *link = KeptLink();
      link->open = true;
      link->where = *where;
    }
  }
  Keep(next);
}

void LinkMemory::Shown(bool over_serial, int protocol, int slave) {
  std::lock_guard<std::mutex> hold(mutex_);
  KeptLinks next = kept_;
  KeptLink& link = over_serial ? next.serial : next.tcp;
  // The same ranges as in ParseLine, so what is written can be read back.
  if (!link.open || protocol < 0 || protocol > 4 || slave < 0 || slave > 247) return;
  link.protocol = protocol;
  link.slave = slave;
  Keep(next);
}

void LinkMemory::Keep(const KeptLinks& next) {
  if (next == kept_ && written_) return;
  // Stored before the write, so the memory is right even if the disk is not; written_ then makes
  // the next call try again.
  kept_ = next;
  const std::string text = KeptLinksText(kept_);
  const ReplaceOutcome outcome =
      ReplaceFileDurably(folder_, kFileName, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  written_ = outcome == ReplaceOutcome::kWhole;
  if (!written_ && on_write_failed_) {
    // Called with mutex_ held, so the callback must not call Kept, LinksNow or Shown.
    on_write_failed_(std::string(kFileName) +
                     (outcome == ReplaceOutcome::kShort ? ": the disk is full or failing" : ": cannot be written"));
  }
}

namespace {

// A null link counts as closed. One that is open but away still counts as open and stays kept.
void RememberLinks(const Links& links, LinkMemory& memory) {
  const bool serial_open = links.serial && links.serial->is_open();
  const bool tcp_open = links.tcp && links.tcp->is_open();
  memory.LinksNow(serial_open, serial_open ? links.serial->port_name() : std::string(), tcp_open,
                  tcp_open ? links.tcp->address() : std::string());
}

}  // namespace

// The command only triggers the look at the links; its success is not asked. A failed com_open
// that left the port closed is recorded as closed.
void RememberLinksAfter(const char* command, const Links& links, LinkMemory& memory) {
  for (const char* name : {"com_open", "com_close", "tcp_connect", "tcp_disconnect"}) {
    if (std::strcmp(command, name) == 0) return RememberLinks(links, memory);
  }
}

void ReopenKeptLinks(LinkMemory& memory, Links& links, const std::function<void(const std::string&)>& say) {
  if (!memory.load_error().empty()) say(memory.load_error());
  // Set before RememberLinks below, so that a failure of that first write is said too.
  memory.SetOnWriteFailed(say);
  const KeptLinks kept = memory.Kept();
  if (kept.serial.open && links.serial && !links.serial->Reopen(kept.serial.where)) {
    say("the serial port " + GbkToUtf8(kept.serial.where) + " kept open is not there yet; it opens once it is");
  }
  if (kept.tcp.open && links.tcp && !links.tcp->Resume(kept.tcp.where)) {
    say(links.tcp->is_open()
            ? "the PLC at " + kept.tcp.where + " kept connected does not answer yet; it is connected once it does"
            : "the address " + kept.tcp.where + " kept connected may not be reached; the link stays closed");
  }
  // Records the outcome: an address that was refused is forgotten, and a file that could not be
  // read is replaced.
  RememberLinks(links, memory);
}
