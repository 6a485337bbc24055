/*
 * Runs the operator page for as long as the program lives, and settles which address and
 * certificate it is served with. MakePageHosts turns the options into settings for a local host
 * and, with remote access, a second one over HTTPS. RunPageHost starts the remote server, then the
 * local one, announces both, opens the window, starts the scan and the alarms, and waits. Stopping
 * ends the scan and the alarms before the servers. The window pointer is shared with the server's
 * thread, so it is touched under its mutex.
 */
#include "host/page_host.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "base/durable_file.h"
#include "base/log.h"
#include "host/alarm_service.h"
#include "host/join_running.h"
#include "host/stop_signal.h"
#include "host/tls_identity.h"
#include "host/scan_service.h"
#include "host/service_notify.h"
#include "host/window.h"

int RunPageHost(Bridge& bridge, const HttpHostOptions& options, const HttpHostOptions* remote, bool open_window,
                const std::string& folder, History* history, ScanService* watch, AlarmService* alarms,
                NotifyForm* notify) {
  HttpHost host(bridge, history, watch, alarms);
  host.SetNotifyForm(notify);
  // The window is asked from the server's thread (the page's requests) and
  // from this one (whether it was closed).
  std::mutex window_mutex;
  std::unique_ptr<Window> window;
  // Set before the server starts, while no window exists yet: a request that comes before one is
  // stored gets false.
  host.SetWindowOpener([&window_mutex, &window](const std::string& url) {
    std::lock_guard<std::mutex> guard(window_mutex);
    return window && window->OpenAnother(url);
  });
  // Other machines' page: its own server, key and line of workers, so that
  // they never hold up this machine's window; their calls wait their turn
  // with the window's at the bridge.
  std::unique_ptr<HttpHost> remote_host;
  if (remote) {
    remote_host = std::make_unique<HttpHost>(bridge, history, watch, alarms);
  }
  std::string error;
  // Started first, because the local page shows the remote port. That port is read back from the
  // running server, as the options may have asked for port 0.
  if (remote_host && !remote_host->Start(*remote, &error)) {
    LogMessage(LogPriority::kError) << "tarnplc: " << error << "\n";
    return 1;
  }
  HttpHostOptions station = options;
  if (remote_host) {
    station.remote_address = remote->address;
    station.remote_port = remote_host->port();
    station.remote_fingerprint = remote->tls->fingerprint();
  }
  if (!host.Start(station, &error)) {
    LogMessage(LogPriority::kError) << "tarnplc: " << error << "\n";
    return 1;
  }
  // In place before the line that says the page is there.
  auto hand_over = std::make_unique<HandOver>(folder, host.LaunchUrl());
  std::printf("open %s\n", host.LaunchUrl().c_str());
  if (remote_host) {
    std::printf("remote %s  (listening on %s:%d)\ncertificate SHA-256 %s\n", remote_host->LaunchUrl().c_str(),
                remote->address.c_str(), remote_host->port(), remote->tls->fingerprint().c_str());
  }
  // Output to a pipe is held in a buffer, so without the flush a program waiting for the "open "
  // line might not see it while the host runs.
  std::fflush(stdout);
  NotifyService("READY=1");

  if (open_window && Window::HaveDisplay()) {
    std::unique_ptr<Window> opened = Window::Create(host.LaunchUrl());
    if (!opened) {
      LogMessage(LogPriority::kWarning) << "tarnplc: no browser could be started; open the address above\n";
    }
    // The browser is started outside the lock and only stored under it, so a page request is not
    // held up meanwhile.
    std::lock_guard<std::mutex> guard(window_mutex);
    window = std::move(opened);
  }

  // The scan gives way to the calls of either host.
  if (watch) watch->Start([&bridge] { return bridge.CallWaiting(); });
  if (alarms) alarms->Start();
  // The service manager restarts a program whose scan is stuck.
  auto watchdog = std::make_unique<ServiceWatchdog>(
      [watch](int64_t period_ms) { return !watch || watch->Progressing(period_ms); });
  // Without a window this gives false, and only a stop signal ends the wait.
  AwaitStop([&window_mutex, &window] {
    std::lock_guard<std::mutex> guard(window_mutex);
    return window && window->Closed();
  });
  // Its thread asks the scan for progress; joined here, it cannot take a scan being stopped for a
  // stuck one.
  watchdog.reset();
  hand_over.reset();
  NotifyService("STOPPING=1");
  if (alarms) alarms->Stop();
  if (watch) watch->Stop();
  {
    std::lock_guard<std::mutex> guard(window_mutex);
    // The servers still run here: a late request to open another window finds null under the lock
    // and gets false.
    window.reset();
  }
  host.Stop();
  if (remote_host) remote_host->Stop();
  return 0;
}

bool MakePageHosts(const Options& options, const std::string& workdir, const std::string& program,
                   PageHosts* hosts) {
  hosts->local = HttpHostOptions();
  hosts->local.address = options.listen_address;
  hosts->local.port = options.listen_port;
  if (!options.allow_remote) return true;
  std::string error;
  bool made = false;
  hosts->identity = options.tls_cert.empty() ? TlsIdentity::OwnIn(workdir, options.listen_address, &made, &error)
                                             : TlsIdentity::Load(options.tls_cert, options.tls_key, &error);
  if (!hosts->identity) {
    LogMessage(LogPriority::kError) << program << ": --allow-remote: " << error << "\n";
    return false;
  }
  if (made) {
    LogMessage(LogPriority::kNotice) << program << ": made a certificate for remote access: "
                                     << PathIn(workdir, TlsIdentity::kCertName) << " (key "
                                     << PathIn(workdir, TlsIdentity::kKeyName) << ")\n";
  }
  hosts->remote = hosts->local;
  hosts->remote.allow_remote = true;
  // A borrowed pointer: the identity in PageHosts must outlive the remote host.
  hosts->remote.tls = hosts->identity.get();
  hosts->remote.names = options.remote_names;
  hosts->remote.accounts_folder = workdir;
  hosts->remote.takes_key = false;
  hosts->local = HttpHostOptions();
  return true;
}
