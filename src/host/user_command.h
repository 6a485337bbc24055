#ifndef TARNPLC_HOST_USER_COMMAND_H_
#define TARNPLC_HOST_USER_COMMAND_H_

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "host/options.h"

// Reads a password after a prompt (console.h's ReadSecretLine; tests pass
// their own); nullopt when input ended.
using SecretReader = std::function<std::optional<std::string>(const std::string& prompt)>;

// The account commands of the command line (--user add|list|remove|passwd)
// on the accounts file in `folder`: does the one that `options` names, says
// what it did on `out` and why it did not on `err`, and gives the exit
// status (0 done, 1 not done). Run by the superuser on a folder of another
// user's (a service's), it first becomes that user for the rest of the
// process (base/run_as_owner.h), so the files it writes stay that user's.
int RunUserCommand(const Options& options, const std::string& folder, const SecretReader& read_secret,
                   std::ostream& out, std::ostream& err);

#endif  // TARNPLC_HOST_USER_COMMAND_H_
