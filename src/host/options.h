#ifndef TARNPLC_HOST_OPTIONS_H_
#define TARNPLC_HOST_OPTIONS_H_

#include <string>
#include <vector>

// The program's command line.
struct Options {
  bool stdio = false;                      // --stdio: commands on standard input
  std::string workdir = ".";               // --workdir DIR: folder of "config"
  std::string listen_address = "127.0.0.1";  // --listen ADDR:PORT
  int listen_port = 0;                     // 0: a free port
  bool allow_remote = false;               // --allow-remote: --listen outside loopback, over HTTPS
  std::string tls_cert;                    // --tls-cert FILE: the site's certificate (PEM)
  std::string tls_key;                     // --tls-key FILE: its private key (PEM)
  std::vector<std::string> remote_names;   // --remote-name NAME, repeatable: the remote page's names
  bool no_browser = false;                 // --no-browser: do not open the page
  std::vector<std::string> serial;         // --serial PATH, repeatable
  int modbus_port = 502;                   // --modbus-port N
  bool loopback_only = false;              // --loopback-only
  int notify_minute_ms = 60 * 1000;        // --notify-minute-ms N: a minute of the notification rules
  std::string mqtt_url;                    // --mqtt URL: publish to this broker (over mqtt.json's)
  std::string mqtt_station;                // --mqtt-station NAME: the station's name there
  bool site = false;                       // --site: the site page of every station on the broker
  bool user_settings = false;              // --user-settings: "config" in the user's own folder
  std::string user_action;                 // --user add|list|remove|passwd: the accounts
  std::string user_name;                   //   the account added, removed or given a password
  std::string user_role;                   // --role viewer|operator|admin: of the account added
  bool version = false;                    // --version
  bool help = false;                       // --help
};

// Fills *options from argv. Each option that takes a value accepts it as the
// next word or after "=". False, with the reason in *error, for an unknown
// option, a missing value, a bad number, both --workdir and
// --user-settings, a --user without its account name or role, --tls-cert
// and --tls-key without each other or without --allow-remote, or a
// --remote-name that is no host name or comes without --allow-remote, a
// --mqtt that is no mqtt:// or mqtts:// URL, or a --site with an option of
// the station's own (--stdio, --serial, --modbus-port, --mqtt-station,
// --notify-minute-ms, --user).
bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error);

// Where other machines reach the remote page, "https://name:port/" (the
// first --remote-name, else the --listen address), known beforehand only
// with --allow-remote and a fixed --listen port; "" else.
std::string RemotePage(const Options& options);

// The text --help prints.
std::string OptionsUsage(const char* program);

#endif  // TARNPLC_HOST_OPTIONS_H_
