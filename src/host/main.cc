// tarnplc: the operator program. Builds the process-wide state, starts the
// beeper and hands the commands to a front end.
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/accounts.h"
#include "base/clock.h"
#include "base/durable_file.h"
#include "base/folder_lock.h"
#include "base/ipv4.h"
#include "base/log.h"
#include "base/user_folder.h"
#include "base/version.h"
#include "beep/beeper.h"
#include "beep/speaker.h"
#include "connect/kept_links.h"
#include "history/recorder.h"
#include "host/alarm_service.h"
#include "host/commands.h"
#include "host/console.h"
#include "host/declared_cabinets.h"
#include "host/join_running.h"
#include "host/mqtt_station.h"
#include "host/notifications.h"
#include "host/notify_form.h"
#include "host/options.h"
#include "host/page_host.h"
#include "host/scan_service.h"
#include "host/site_run.h"
#include "host/station_health.h"
#include "host/stdio_front.h"
#include "host/stop_signal.h"
#include "host/user_command.h"
#include "link/serial_link.h"
#include "link/tcp_link.h"
#include "modbus/master.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = CommandLineWords(argc, argv);
  std::vector<const char*> args;
  for (const std::string& word : words) args.push_back(word.c_str());
  Options options;
  std::string error;
  bool parsed = ParseOptions(static_cast<int>(args.size()), args.data(), &options, &error);
  SetUpConsole(!parsed || options.stdio || options.help || !options.user_action.empty());
  if (!parsed) {
    LogMessage(LogPriority::kError) << argv[0] << ": " << error << "\n" << OptionsUsage(argv[0]);
    return 2;
  }
  if (options.help) {
    std::cout << OptionsUsage(argv[0]);
    return 0;
  }
  if (options.version) {
    std::cout << "tarnplc " << kTarnplcVersion << "\n";
    return 0;
  }
  if (options.loopback_only && !IsLoopbackAddress(options.listen_address)) {
    LogMessage(LogPriority::kError) << argv[0] << ": --loopback-only: will not listen on " << options.listen_address
                                    << "\n";
    return 2;
  }

  // The menu entry's choice: an installed program must never write beside
  // itself, so "config" goes to the user's own folder.
  std::string workdir = options.workdir;
  if (options.user_settings) {
    workdir = UserSettingsFolder("tarnplc", &error);
    if (workdir.empty()) {
      LogMessage(LogPriority::kError) << argv[0] << ": --user-settings: " << error << "\n";
      return 1;
    }
  }
  if (!options.user_action.empty()) return RunUserCommand(options, workdir, ReadSecretLine, std::cout, std::cerr);
  // Other machines reach the page only through an account: without one the
  // page would be open to them, or to no one.
  if (options.allow_remote && !options.stdio) {
    std::optional<std::vector<Account>> accounts = ReadAccounts(workdir, &error);
    if (!accounts || accounts->empty()) {
      LogMessage(LogPriority::kError)
          << argv[0] << ": --allow-remote: " << (accounts ? "there is no account to log in with" : error)
          << "; add one first with\n  " << argv[0]
          << (options.user_settings ? " --user-settings" : " --workdir " + workdir)
          << " --user add NAME --role viewer|operator|admin\n";
      return 1;
    }
  }

  if (options.site) return RunSite(options, workdir, argv[0]);

  Clock& clock = SystemClock::Instance();
  // Never destroyed: the beeper thread waits on the beep flag until the
  // process ends, and a condition variable must outlive its waiters.
  static Services* const services_kept = new Services;
  Services& services = *services_kept;
  services.workdir = workdir;
  services.engines.clock = &clock;

  // The two links and their transaction engines live as long as the process.
  SerialLinkOptions serial_options;
  serial_options.extra_ports = options.serial;
  SerialLink serial(clock, serial_options);
  TcpLinkOptions tcp_options;
  tcp_options.port = static_cast<uint16_t>(options.modbus_port);
  tcp_options.loopback_only = options.loopback_only;
  TcpLink tcp(clock, tcp_options);
  // --stdio keeps its peer's 20 ms frame end; the page host saves that line time.
  RtuMaster rtu(serial, kRtuTiming, options.stdio ? RtuFrameEnd::kSilence : RtuFrameEnd::kKnownLength);
  TcpMaster modbus_tcp(tcp);
  services.links = {&serial, &tcp};
  services.engines.rtu = &rtu;
  services.engines.tcp = &modbus_tcp;
  Bridge bridge(services);

  // The page host waits for the stop signals itself; block them before any
  // thread starts, or one of the threads would take them and end the process.
  if (!options.stdio) BlockStopSignals();

  // The thread owns the beeper; without a thread the program runs silent.
  BeeperThread::Start(std::make_unique<BeeperThread>(services.beep_flag, Speaker::Create(clock), clock));

  if (options.stdio) {
    RunStdioFront(bridge, std::cin, std::cout, std::cerr);
    return 0;
  }
  // One master per line: a start beside the machine's service opens a
  // window on it instead.
  if (std::optional<int> status = JoinService(!options.no_browser)) return *status;
  // Two programs on one folder would record each other's cabinets into one
  // history and overwrite each other's settings: a second start opens a
  // window on the first. A folder that may not be written keeps no history
  // either: the lock only matters where it can be had.
  bool held = false;
  std::unique_ptr<FolderLock> folder_lock = FolderLock::Take(workdir, &error, &held);
  if (held) {
    if (std::optional<int> status = JoinFolderHolder(workdir, !options.no_browser)) return *status;
    LogMessage(LogPriority::kError) << argv[0] << ": " << error << "; close it first\n";
    return 1;
  }
  if (!folder_lock) LogMessage(LogPriority::kWarning) << argv[0] << ": " << error << "\n";
  // The page's calls are recorded beside "config"; a history that cannot be
  // kept costs the history page, never the program.
  HistoryOptions history_options;
  history_options.say = [program = std::string(argv[0])](const std::string& line) {
    LogMessage(LogPriority::kWarning) << program << ": history: " << line << "\n";
  };
  std::unique_ptr<History> history = History::Open(PathIn(workdir, "history.db"), &error, history_options);
  if (!history) LogMessage(LogPriority::kWarning) << argv[0] << ": no history: " << error << "\n";
  // Someone is told of the alarms: the rules queue messages in the
  // history's outbox, the notifier sends them, as the settings beside
  // "config" say; a damaged file leaves every channel off and is kept until
  // the form saves over it, and what the form saves applies at once.
  Notifications notifications(history.get(), MakeChannel, options.notify_minute_ms);
  NotifyForm notify_form(workdir);
  if (!notify_form.load_error().empty()) {
    LogMessage(LogPriority::kWarning) << argv[0] << ": " << notify_form.load_error() << "\n";
  }
  // Messages about an alarm link to the phone's alarm view where other
  // machines reach it.
  if (!RemotePage(options).empty()) notifications.SetAlarmView(RemotePage(options) + "alarms/view");
  notifications.Apply(notify_form.Settings());
  notify_form.SetOnSaved([&notifications](const NotifySettings& settings) { notifications.Apply(settings); });
  // The alarms of every cabinet seen, kept with the history.
  AlarmService alarms(history.get(), [&serial, &tcp] {
    AlarmBoard::Links links;
    links.serial_open = serial.health() != LinkHealth::kClosed;
    links.serial_away = serial.health() == LinkHealth::kAway;
    links.tcp_open = tcp.health() != LinkHealth::kClosed;
    links.tcp_away = tcp.health() == LinkHealth::kAway;
    return links;
  }, nullptr, notifications.planner());
  notifications.Start();
  // The program scans its open lines itself, whether or not a page is
  // open: what it reads goes to the history and the alarms, and every
  // page's poll is answered from it.
  ScanService scan(serial, tcp, clock, history.get(), &alarms);
  services.polls = &scan;
  // A page reads only the cabinets declared in "config": no call makes the
  // program poll, or raise alarms for, one that is not on the line.
  DeclaredCabinets declared(DeclaredCabinets::Stored(workdir));
  scan.SetCount(declared.count());
  bridge.SetGate([&declared](const Command& command, const cJSON* request) {
    return declared.Admits(command, request);
  });
  // The links open when the program last stopped open again before the page
  // serves, and the cabinet shown over each is polled again with no page;
  // each link command keeps how they stand, the scan the cabinet it shows.
  LinkMemory kept_links(workdir);
  const KeptLinks kept = kept_links.Kept();
  if (kept.serial.slave) scan.serial().Show(kept.serial.protocol, static_cast<uint8_t>(kept.serial.slave));
  if (kept.tcp.slave) scan.tcp().Show(kept.tcp.protocol, static_cast<uint8_t>(kept.tcp.slave));
  scan.serial().SetOnShown([&kept_links](int protocol, uint8_t slave) { kept_links.Shown(true, protocol, slave); });
  scan.tcp().SetOnShown([&kept_links](int protocol, uint8_t slave) { kept_links.Shown(false, protocol, slave); });
  ReopenKeptLinks(kept_links, services.links, [program = std::string(argv[0])](const std::string& line) {
    LogMessage(LogPriority::kWarning) << program << ": " << line << "\n";
  });
  bridge.SetCallHook([&history, &scan, &declared, &services, &kept_links](
                         const char* name, const cJSON* request, const std::optional<std::string>& reply,
                         const Caller& caller) {
    RememberLinksAfter(name, services.links, kept_links);
    declared.CallAnswered(name, request, reply);
    scan.SetCount(declared.count());
    scan.CallEnded();
    if (history) history->Record(name, request, reply, caller.account, caller.address);
  });
  // Other machines get the page over HTTPS at --listen; this machine's window
  // keeps its own on loopback, as without them.
  PageHosts hosts;
  if (!MakePageHosts(options, workdir, argv[0], &hosts)) return 1;
  hosts.local.links = hosts.remote.links = &kept_links;
  hosts.local.heartbeat_failure = hosts.remote.heartbeat_failure = [&notifications] {
    return notifications.HeartbeatFailure();
  };
  // The heartbeat out reads the links and the scan: made after them, it stops before they go.
  HeartbeatRun heartbeat(notifications, StationHealthProbe(serial, tcp, scan, kept_links));
  // The station on an MQTT broker (--mqtt or "mqtt.json"): made after the
  // scan and the alarms, it says "offline" and goes before they do. The
  // remote page's address only when its port is known beforehand.
  const std::string remote_page = RemotePage(options);
  // The site's commands (silence, acknowledge) are carried out on the
  // alarms in the name of the site's account.
  const std::function<void(const std::string&)> say_mqtt = [program = std::string(argv[0])](const std::string& line) {
    LogMessage(LogPriority::kWarning) << program << ": " << line << "\n";
  };
  std::unique_ptr<MqttStation> mqtt = MakeMqttStation(
      workdir, options.mqtt_url, options.mqtt_station, remote_page,
      [&alarms, say_mqtt](const SiteCommand& command) { TakeSiteCommand(command, &alarms, say_mqtt); }, say_mqtt);
  if (mqtt) {
    scan.AddPollListener([&mqtt](int protocol, const LivePoll& poll) { mqtt->Polled(protocol, poll); });
    alarms.AddListener([&mqtt](const std::vector<AlarmRecord>& list) { mqtt->Alarms(list); });
    declared.SetOnChanged([&mqtt](int count) { mqtt->Declared(count); });
    mqtt->Start();
  }
  return RunPageHost(bridge, hosts.local, hosts.remote_or_null(), !options.no_browser, workdir, history.get(),
                     &scan, &alarms, &notify_form);
}
