#ifndef TARNPLC_HOST_PAGE_HOST_H_
#define TARNPLC_HOST_PAGE_HOST_H_

#include <memory>
#include <string>

#include "host/http_host.h"
#include "host/options.h"
#include "host/tls_identity.h"

class AlarmService;
class Bridge;
class History;
class NotifyForm;
class ScanService;

// The program's window: serves the operator page, prints its address on one
// line beginning "open ", opens the window unless `open_window` is false or
// there is no display, and runs until a stop signal or until the window it
// opened is closed. Serves the history page from `history` (none without)
// and the alarms from `alarms`, and runs `watch` and the alarms' thread
// (none without) while it serves. With `remote` it also serves the page
// there for other machines (over HTTPS, as `remote` says), printed on a line
// beginning "remote " and followed by one beginning "certificate SHA-256 ";
// the window's page shows both. While it serves, the page's address waits
// in `folder` for a second start to join (HandOver). Returns the exit
// status. The caller blocks the stop signals (BlockStopSignals) before it
// starts any thread.
int RunPageHost(Bridge& bridge, const HttpHostOptions& options, const HttpHostOptions* remote, bool open_window,
                const std::string& folder, History* history, ScanService* watch = nullptr,
                AlarmService* alarms = nullptr, NotifyForm* notify = nullptr);

// The page hosts the command line asks for: `local` serves this machine's
// window on loopback; with --allow-remote, `remote` serves other machines
// over HTTPS at --listen, with the accounts of `workdir` and the certificate
// made there (or --tls-cert's), and `local` keeps its own on loopback.
struct PageHosts {
  HttpHostOptions local;
  HttpHostOptions remote;
  std::unique_ptr<TlsIdentity> identity;  // null: no remote host
  const HttpHostOptions* remote_or_null() const { return identity ? &remote : nullptr; }
};
// False, said on stderr as `program`, when the certificate cannot be had.
bool MakePageHosts(const Options& options, const std::string& workdir, const std::string& program,
                   PageHosts* hosts);

#endif  // TARNPLC_HOST_PAGE_HOST_H_
