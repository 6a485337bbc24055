#ifndef TARNPLC_HOST_NOTIFY_STUBS_H_
#define TARNPLC_HOST_NOTIFY_STUBS_H_

// Stand-ins until the notification settings file and the mail and webhook
// channels are in: this file and notify_stubs.cc go when they come, and the
// program takes theirs under the same names.

#include <memory>
#include <string>

#include "notify/channel.h"
#include "notify/notify_settings.h"
#include "notify/outbox.h"

// Reads "notify.json" in `folder` into *settings (left as it is when there is
// no such file): the site, the webhook and the rules by kind ("smoke",
// "hightemp", "not_answering", "link_lost"). False, with the reason in *error, for a file that cannot be
// read.
bool LoadNotifySettings(const std::string& folder, NotifySettings* settings, std::string* error);

// The channel that sends `kind` under `settings` (the notifier's factory);
// nullptr when it is off. Only a plain-HTTP webhook here, which posts the
// message's body with its id as the header Idempotency-Key.
std::unique_ptr<Channel> MakeChannel(ChannelKind kind, const NotifySettings& settings);

#endif  // TARNPLC_HOST_NOTIFY_STUBS_H_
