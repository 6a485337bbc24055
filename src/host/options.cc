/*
 * Turns the command line into an Options, word by word, through the table kOptions. A row either
 * names a bool to switch on or a setter that checks the value, stores it and gives an error text.
 * ParseOptions stops at the first error, so *options may then be partly filled. Rules between
 * options are checked after the last word, so the options of a pair may come in either order.
 * RemotePage and OptionsUsage only build text, the one from the filled options, the other from
 * fixed wording.
 */
#include "host/options.h"

#include <cstdlib>
#include <optional>

#include "base/version.h"
#include "mqtt/mqtt_settings.h"

namespace {

// A whole decimal number in [low, high], nothing else.
bool ParseNumber(const std::string& text, long low, long high, int* value) {
  // Ten digits at most keep the number small: strtol either holds it or, where long has 32 bits,
  // gives its largest value, which the range check refuses for the limits used here.
  if (text.empty() || text.size() > 10) return false;
  // Digits only, since strtol alone would also take "+5", " 5" or "5x".
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long n = std::strtol(text.c_str(), nullptr, 10);
  if (n < low || n > high) return false;
  *value = static_cast<int>(n);
  return true;
}

// Each setter takes an option's value and gives an error text, or "" when
// the value is good.
std::string SetWorkdir(const std::string& value, Options* options) {
  if (value.empty()) return "option --workdir needs a folder";
  options->workdir = value;
  return "";
}

std::string SetListen(const std::string& value, Options* options) {
  // Split at the last colon, since an IPv6 address has colons itself: "[::1]:8080" gives "[::1]",
  // brackets kept, and 8080. Port 0 is allowed here and asks for a free one.
  size_t colon = value.rfind(':');
  int port;
  // port is set only when ParseNumber succeeds, and the other ways out return before it is read.
  if (colon == std::string::npos || colon == 0 ||
      !ParseNumber(value.substr(colon + 1), 0, 65535, &port)) {
    return "option --listen needs ADDR:PORT, got '" + value + "'";
  }
  options->listen_address = value.substr(0, colon);
  options->listen_port = port;
  return "";
}

std::string SetTlsCert(const std::string& value, Options* options) {
  if (value.empty()) return "option --tls-cert needs a file";
  options->tls_cert = value;
  return "";
}

std::string SetTlsKey(const std::string& value, Options* options) {
  if (value.empty()) return "option --tls-key needs a file";
  options->tls_key = value;
  return "";
}

// A host name as DNS has it: dot-separated labels of letters, digits and
// '-', a wildcard's "*." excluded (the certificate's own names take those).
std::string AddRemoteName(const std::string& value, Options* options) {
  // 253 is the longest a DNS name can be written; the dot checks refuse empty labels, as in ".a",
  // "a." or "a..b".
  bool good = !value.empty() && value.size() <= 253 && value.front() != '.' && value.back() != '.' &&
              value.find("..") == std::string::npos;
  for (char c : value) {
    good = good && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.');
  }
  if (!good) return "option --remote-name needs a host name, got '" + value + "'";
  // Appended, so the order given is kept; RemotePage uses the first.
  options->remote_names.push_back(value);
  return "";
}

std::string AddSerial(const std::string& value, Options* options) {
  if (value.empty()) return "option --serial needs a path";
  options->serial.push_back(value);
  return "";
}

std::string SetModbusPort(const std::string& value, Options* options) {
  // The field is written only for a good number, so a refused one leaves it as it was. 0 is
  // refused, unlike for --listen.
  if (!ParseNumber(value, 1, 65535, &options->modbus_port)) {
    return "option --modbus-port needs a port from 1 to 65535, got '" + value + "'";
  }
  return "";
}

// The account commands; all but "list" name an account in the next word.
std::string SetUser(const std::string& value, Options* options) {
  if (value != "add" && value != "list" && value != "remove" && value != "passwd") {
    return "option --user needs add, list, remove or passwd, got '" + value + "'";
  }
  options->user_action = value;
  return "";
}

std::string SetRole(const std::string& value, Options* options) {
  if (value != "viewer" && value != "operator" && value != "admin") {
    return "option --role needs viewer, operator or admin, got '" + value + "'";
  }
  options->user_role = value;
  return "";
}

// Tests shorten the notification rules' minutes (and the pauses between
// attempts to send, a sixth of one growing to ten) to watch them at work.
std::string SetNotifyMinute(const std::string& value, Options* options) {
  // The top of the range is a real minute, 60000 ms, so the option can shorten the minutes but not
  // stretch them.
  if (!ParseNumber(value, 100, 60 * 1000, &options->notify_minute_ms)) {
    return "option --notify-minute-ms needs a number from 100 to 60000, got '" + value + "'";
  }
  return "";
}

std::string SetMqtt(const std::string& value, Options* options) {
  // The URL is parsed here only to check it; the text is stored as given.
  if (!ParseMqttUrl(value)) return "option --mqtt needs mqtt://HOST[:PORT] or mqtts://HOST[:PORT], got '" + value + "'";
  options->mqtt_url = value;
  return "";
}

std::string SetMqttStation(const std::string& value, Options* options) {
  if (value.empty()) return "option --mqtt-station needs a name";
  options->mqtt_station = value;
  return "";
}

// A flag sets its field and takes no value; the others take one, as the
// next word or after "=", and hand it to their setter.
struct OptionRow {
  const char* name;
  // A pointer to a member of Options, null in the rows that have a setter. A row fills just one of
  // flag and set, and ParseOptions relies on that: it calls set whenever flag is null.
  bool Options::*flag;
  std::string (*set)(const std::string& value, Options* options);
};

// A new row that only a station takes also has to be added to the test that sets station_option in
// ParseOptions. Two names may share a field, as --help and -h do.
const OptionRow kOptions[] = {
    {"--stdio", &Options::stdio, nullptr},
    {"--site", &Options::site, nullptr},
    {"--no-browser", &Options::no_browser, nullptr},
    {"--allow-remote", &Options::allow_remote, nullptr},
    {"--loopback-only", &Options::loopback_only, nullptr},
    {"--user-settings", &Options::user_settings, nullptr},
    {"--version", &Options::version, nullptr},
    {"--help", &Options::help, nullptr},
    {"-h", &Options::help, nullptr},
    {"--workdir", nullptr, SetWorkdir},
    {"--listen", nullptr, SetListen},
    {"--tls-cert", nullptr, SetTlsCert},
    {"--tls-key", nullptr, SetTlsKey},
    {"--remote-name", nullptr, AddRemoteName},
    {"--serial", nullptr, AddSerial},
    {"--modbus-port", nullptr, SetModbusPort},
    {"--user", nullptr, SetUser},
    {"--role", nullptr, SetRole},
    {"--notify-minute-ms", nullptr, SetNotifyMinute},
    {"--mqtt", nullptr, SetMqtt},
    {"--mqtt-station", nullptr, SetMqttStation},
};

const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptions) {
    // The whole name has to match: "--work" finds nothing. The table is static, so the pointer
    // stays valid.
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace

bool ParseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
  // Kept apart because the default workdir "." cannot be told from a "." given on the line.
  bool workdir_given = false;
  std::string station_option;  // the last option given that only a station takes
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    std::string name = word;
    std::optional<std::string> value;  // given after "="
    size_t equals = word.find('=');
    // Split at the first "=", so a value may hold more of them: "--workdir=a=b" gives "a=b". Words
    // without "--" are left whole, which makes "-h=1" an unknown option.
    if (word.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
    }
    const OptionRow* row = FindOption(name);
    if (!row) {
      *error = "unknown option '" + word + "'";
      return false;
    }
    // Rows are told apart by their field or setter. --mqtt is not among them because a site needs
    // the broker too. The name is only remembered here, as --site may come later on the line.
    if (row->flag == &Options::stdio || row->set == AddSerial || row->set == SetModbusPort ||
        row->set == SetMqttStation || row->set == SetNotifyMinute || row->set == SetUser) {
      station_option = name;
    }
    if (row->flag) {
      if (value) {
        *error = "option " + name + " takes no value";
        return false;
      }
      options->*row->flag = true;
      continue;
    }
    // An empty value after "=" still counts as given, so "--workdir=" goes to the setter, which
    // refuses it, and the next word is not used up.
    if (!value) {
      if (i + 1 >= argc) {
        *error = "option " + name + " needs a value";
        return false;
      }
      // The next word is taken even when it starts with "--".
      value = argv[++i];
    }
    *error = row->set(*value, options);
    if (!error->empty()) return false;
    workdir_given = workdir_given || row->set == SetWorkdir;
    // The account name is a word of its own even after "--user=add"; the ++i below steps over it
    // so that it is not read as an option.
    if (row->set == SetUser && options->user_action != "list") {
      if (i + 1 >= argc) {
        *error = "option --user " + options->user_action + " needs an account name";
        return false;
      }
      options->user_name = argv[++i];
    }
  }
  if (options->user_action == "add" && options->user_role.empty()) {
    *error = "option --user add needs --role viewer, operator or admin";
    return false;
  }
  // Together with the check before, --role and --user add are given both or not at all.
  if (!options->user_role.empty() && options->user_action != "add") {
    *error = "option --role goes with --user add";
    return false;
  }
  if (workdir_given && options->user_settings) {
    *error = "options --workdir and --user-settings each name the settings folder: give one";
    return false;
  }
  // True when just one of the two is given; past here tls_cert alone tells whether both are.
  if (options->tls_cert.empty() != options->tls_key.empty()) {
    *error = "options --tls-cert and --tls-key go together: give both";
    return false;
  }
  if (!options->tls_cert.empty() && !options->allow_remote) {
    *error = "options --tls-cert and --tls-key serve other machines: give --allow-remote too";
    return false;
  }
  if (!options->remote_names.empty() && !options->allow_remote) {
    *error = "option --remote-name names the page for other machines: give --allow-remote too";
    return false;
  }
  // A site has no line, no alarms of its own and no accounts to manage.
  if (options->site && !station_option.empty()) {
    *error = "option " + station_option + " is a station's; --site serves the stations on a broker";
    return false;
  }
  return true;
}

std::string OptionsUsage(const char* program) {
  return std::string("Usage: ") + program +
         " [options]\n"
         "Operator program of a PLC-run control cabinet, version " + kTarnplcVersion + ".\n"
         "  --stdio             read one command per line on standard input, write one\n"
         "                      reply per line on standard output\n"
         "  --workdir DIR       folder of the settings file \"config\" (default: .)\n"
         "  --listen ADDR:PORT  address of the operator page (default: 127.0.0.1:0,\n"
         "                      a free port)\n"
         "  --allow-remote      serve --listen over HTTPS, which may then name an address\n"
         "                      other machines can reach; this machine's own window\n"
         "                      keeps a page of its own on 127.0.0.1; other machines\n"
         "                      log in to an account (--user)\n"
         "  --tls-cert FILE     with --allow-remote: the site's certificate (PEM, with any\n"
         "                      intermediates), in place of the program's own, which is\n"
         "                      made beside \"config\" on the first remote start\n"
         "  --tls-key FILE      the certificate's private key (PEM, unencrypted)\n"
         "  --remote-name NAME  with --allow-remote: a name by which other machines reach\n"
         "                      the page, besides its address, localhost and the names\n"
         "                      of the certificate (repeatable)\n"
         "  --no-browser        do not open the operator page in a browser\n"
         "  --serial PATH       offer PATH to the serial port search (repeatable)\n"
         "  --modbus-port N     port of Modbus TCP connections (default: 502)\n"
         "  --loopback-only     connect and listen only on 127.0.0.0/8\n"
         "  --notify-minute-ms N  length in ms of a minute in the notification rules\n"
         "                      and the heartbeat (for tests; default 60000)\n"
         "  --mqtt URL          publish the cabinets' live status and alarms to an MQTT\n"
         "                      broker, mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS),\n"
         "                      in place of the URL in \"mqtt.json\" beside \"config\"\n"
         "  --mqtt-station NAME the station's name in the topics (default: \"station\"\n"
         "                      in \"mqtt.json\", else this machine's name)\n"
         "  --site              serve the site page: every station on the MQTT broker\n"
         "                      (--mqtt URL, else \"url\" in \"mqtt.json\") and its\n"
         "                      cabinets, their alarms acknowledged and silenced through\n"
         "                      the broker (\"command_key\" in \"mqtt.json\"); no line\n"
         "                      of its own\n"
         "  --user-settings     keep \"config\" in this user's own settings folder, made\n"
         "                      if missing (in place of --workdir)\n"
         "  --user add NAME --role viewer|operator|admin\n"
         "                      add an account that may log in to the page from other\n"
         "                      machines (kept in \"accounts\" beside \"config\"); the\n"
         "                      password is read from the terminal, or from standard\n"
         "                      input when that is no terminal\n"
         "  --user list         list the accounts\n"
         "  --user remove NAME  remove an account; its sessions end\n"
         "  --user passwd NAME  give an account a new password; its sessions end\n"
         "  --version           show the version\n"
         "  --help              show this text\n";
}

std::string RemotePage(const Options& options) {
  // Port 0 is settled only when the server binds, so no address can be told beforehand.
  if (!options.allow_remote || options.listen_port == 0) return "";
  // Both choices are members of options, so this binds to one of them and copies nothing.
  const std::string& name = options.remote_names.empty() ? options.listen_address : options.remote_names[0];
  return "https://" + name + ":" + std::to_string(options.listen_port) + "/";
}
