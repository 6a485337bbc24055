#ifndef TARNPLC_MQTT_COMMAND_SEAL_H_
#define TARNPLC_MQTT_COMMAND_SEAL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The one thing a site may ask of a station over the broker: silence its
// alarm sound, or acknowledge an alarm (or all of them), in the name of the
// site's account. Whoever may publish on the command topic is the broker's
// business; the station believes a command only when it is sealed with the
// key both share (HMAC-SHA256), recent, and not seen before.
//
// The payload on tarnplc/<station>/command:
//   {"v":1,"action":"silence"|"ack","id":N | "all":true (ack only),
//    "account":"name","time":unix seconds,"nonce":"32 hex","mac":"64 hex"}
// "mac" seals "tarnplc-command-v1\n<station>\n<action>\n<N|all|->\n<account>
// \n<time>\n<nonce>": the station's topic level is in it, so that a command
// for one station cannot be replayed to another.
struct SiteCommand {
  enum class Action { kSilence, kAck };
  Action action = Action::kSilence;
  int64_t id = 0;    // kAck of one alarm
  bool all = false;  // kAck of every unacknowledged alarm
  std::string account;
  int64_t time_s = 0;
  std::string nonce;  // filled by SealCommand
};

// How far a command's time may lie from the station's clock.
constexpr int64_t kCommandWindowS = 60;
// The longest account name a command carries.
constexpr size_t kMaxCommandAccount = 64;

// The payload of `command` for `station` (its topic level), with a fresh
// nonce; "" when the system gives no random bytes (*error says why).
std::string SealCommand(const std::string& station, SiteCommand command, const std::string& key,
                        std::string* error);

// The nonces of the commands taken within the window, so that none is taken
// twice. They are not kept over a restart: a command sealed before the guard
// was made (`not_before_s`, the station's start) is refused instead.
class ReplayGuard {
 public:
  explicit ReplayGuard(int64_t not_before_s = 0) : not_before_s_(not_before_s) {}
  int64_t not_before_s() const { return not_before_s_; }
  // Whether `nonce` was not seen yet; remembers it. Forgets what is older
  // than the window can let in.
  bool Fresh(const std::string& nonce, int64_t now_s);

 private:
  int64_t not_before_s_;
  std::map<std::string, int64_t> seen_;  // nonce, when taken
};

// The command in `payload`, addressed to `station`, sealed with `key`, its
// time within kCommandWindowS of `now_s` and not before the guard's, and its
// nonce fresh by `guard`;
// else nullopt and why it was refused in *why.
std::optional<SiteCommand> OpenCommand(const std::string& payload, const std::string& station, const std::string& key,
                                       int64_t now_s, ReplayGuard* guard, std::string* why);

#endif  // TARNPLC_MQTT_COMMAND_SEAL_H_
