/*
 * Turns a site command into a JSON text sealed with HMAC-SHA256, and back. SealCommand adds a
 * random nonce and the MAC; OpenCommand checks form, seal, time and nonce in that order and gives
 * the command only when all hold. Both compute the seal with Mac over a plain text, not over the
 * JSON, so the spacing and order of the JSON fields do not matter. The caller keeps one
 * ReplayGuard across calls, since it holds the nonces already accepted.
 */
#include "mqtt/command_seal.h"

#include <cjson/cJSON.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <memory>

#include "base/random.h"
#include "base/text.h"

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

const size_t kNonceBytes = 16;
// A flood of sealed commands cannot grow the guard past this many nonces.
const size_t kMaxSeen = 4096;

bool IsHex(const std::string& text, size_t size) {
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

const char* ActionName(SiteCommand::Action action) {
  return action == SiteCommand::Action::kAck ? "ack" : "silence";
}

// The station is in the sealed text but not in the message, so a command sealed for one station
// fails at another. Newlines part the fields; OpenCommand has FitAccount refuse them in an account
// first, so no name can pass for two fields. Sealer and opener must keep the same order exactly.
std::string Mac(const std::string& station, const SiteCommand& c, const std::string& key) {
  const std::string target =
      c.action == SiteCommand::Action::kSilence ? "-" : c.all ? "all" : std::to_string(c.id);
  const std::string text = std::string("tarnplc-command-v1\n") + station + "\n" + ActionName(c.action) + "\n" +
                           target + "\n" + c.account + "\n" + std::to_string(c.time_s) + "\n" + c.nonce;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac, &size);
  return HexText(mac, size);
}

// An account name fit for the history: printable, not empty, not too long.
bool FitAccount(const std::string& account) {
  if (account.empty() || account.size() > kMaxCommandAccount) return false;
  // The unsigned type matters: as signed chars, the bytes from 0x80 up in a UTF-8 name would be
  // negative and count as control characters.
  for (unsigned char c : account) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool WholeNumber(const cJSON* item, double low, int64_t* out) {
  if (!cJSON_IsNumber(item)) return false;
  const double value = item->valuedouble;
  // A JSON number arrives as a double, exact for whole numbers up to this bound of 2^53 - 1. 7
  // passes and 7.5 does not; NaN is refused by the first test and infinity by the last.
  if (value != std::floor(value) || value < low || value > 9007199254740991.0) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

}  // namespace

std::string SealCommand(const std::string& station, SiteCommand command, const std::string& key,
                        std::string* error) {
  unsigned char nonce[kNonceBytes];
  if (!SecureRandomBytes(nonce, sizeof nonce, error)) return "";
  command.nonce = HexText(nonce, sizeof nonce);
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  cJSON_AddNumberToObject(root.get(), "v", 1);
  cJSON_AddStringToObject(root.get(), "action", ActionName(command.action));
  if (command.action == SiteCommand::Action::kAck) {
    if (command.all) {
      cJSON_AddBoolToObject(root.get(), "all", true);
    } else {
      cJSON_AddNumberToObject(root.get(), "id", static_cast<double>(command.id));
    }
  }
  cJSON_AddStringToObject(root.get(), "account", command.account.c_str());
  cJSON_AddNumberToObject(root.get(), "time", static_cast<double>(command.time_s));
  cJSON_AddStringToObject(root.get(), "nonce", command.nonce.c_str());
  cJSON_AddStringToObject(root.get(), "mac", Mac(station, command, key).c_str());
  char* printed = cJSON_PrintUnformatted(root.get());
  std::string text = printed ? printed : "";
  cJSON_free(printed);
  return text;
}

bool ReplayGuard::Fresh(const std::string& nonce, int64_t now_s) {
  // A nonce older than twice the window belongs to a command refused by its time anyway.
  for (auto it = seen_.begin(); it != seen_.end();) {
    // A command timed a full window ahead stays acceptable for two windows. With a window of 60 s,
    // one heard at 1000 and timed 1060 could be repeated until 1120, so its nonce is kept that
    // long.
    it = now_s - it->second > 2 * kCommandWindowS || it->second > now_s + kCommandWindowS ? seen_.erase(it) : ++it;
  }
  if (seen_.count(nonce)) return false;
  // Full means refused: dropping a nonce to make room could let its command in again.
  if (seen_.size() >= kMaxSeen) return false;
  seen_[nonce] = now_s;
  return true;
}

std::optional<SiteCommand> OpenCommand(const std::string& payload, const std::string& station, const std::string& key,
                                       int64_t now_s, ReplayGuard* guard, std::string* why) {
  if (key.empty()) {
    *why = "no command_key is set";
    return std::nullopt;
  }
  // A text that is not JSON leaves root null; cJSON's lookups and type checks accept null, so it
  // ends in the version refusal below.
  Json root(cJSON_ParseWithLength(payload.data(), payload.size()), &cJSON_Delete);
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(root.get(), "v");
  if (!cJSON_IsObject(root.get()) || !cJSON_IsNumber(v) || v->valuedouble != 1) {
    *why = "not a command of version 1";
    return std::nullopt;
  }
  SiteCommand c;
  const cJSON* action = cJSON_GetObjectItemCaseSensitive(root.get(), "action");
  const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "id");
  const cJSON* all = cJSON_GetObjectItemCaseSensitive(root.get(), "all");
  const cJSON* account = cJSON_GetObjectItemCaseSensitive(root.get(), "account");
  const cJSON* nonce = cJSON_GetObjectItemCaseSensitive(root.get(), "nonce");
  const cJSON* mac = cJSON_GetObjectItemCaseSensitive(root.get(), "mac");
  const char* action_name = cJSON_GetStringValue(action);
  bool fields = action_name && cJSON_IsString(account) && cJSON_IsString(nonce) && cJSON_IsString(mac) &&
                WholeNumber(cJSON_GetObjectItemCaseSensitive(root.get(), "time"), 0, &c.time_s);
  if (fields && std::string(action_name) == "silence") {
    fields = !id && !all;
  } else if (fields && std::string(action_name) == "ack") {
    c.action = SiteCommand::Action::kAck;
    c.all = cJSON_IsTrue(all);
    // An ack names either all or one id from 1 up; even all set to false beside an id is refused.
    fields = c.all ? !id : !all && WholeNumber(id, 1, &c.id);
  } else {
    fields = false;
  }
  if (!fields) {
    *why = "a field is missing or wrong";
    return std::nullopt;
  }
  c.account = account->valuestring;
  c.nonce = nonce->valuestring;
  if (!FitAccount(c.account) || !IsHex(c.nonce, 2 * kNonceBytes)) {
    *why = "a field is missing or wrong";
    return std::nullopt;
  }
  const std::string expected = Mac(station, c, key);
  const std::string given = mac->valuestring;
  // CRYPTO_memcmp reads the same length from both, so the sizes must match first; its running time
  // does not tell where they differ.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    *why = "wrong seal (another key, or altered)";
    return std::nullopt;
  }
  if (c.time_s < now_s - kCommandWindowS || c.time_s > now_s + kCommandWindowS) {
    *why = "its time is " + std::to_string(c.time_s - now_s) + " s from the station's clock";
    return std::nullopt;
  }
  if (c.time_s < guard->not_before_s()) {
    *why = "sealed before the station started";
    return std::nullopt;
  }
  // Last, because Fresh records the nonce: a message refused earlier takes no place in the guard.
  if (!guard->Fresh(c.nonce, now_s)) {
    *why = "seen before (replayed)";
    return std::nullopt;
  }
  return c;
}
