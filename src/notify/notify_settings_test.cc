/*
 * Checks the settings from end to end: validation, the JSON the form shows and sends back, and the
 * file on disk. The validation table and the save test start from one fully valid value and change
 * parts of it, so that a failure points at those parts. Parsing merges into the settings it is
 * given, so the tests that parse several times into one value depend on the order of their calls.
 * The disk tests use a temporary folder of their own, and two of them write the file's bytes
 * directly to give the loader text the writer did not make.
 */
#include "notify/notify_settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/durable_file.h"
#include "base/testing.h"

namespace {

// Settings with both channels on and every field right.
NotifySettings Good() {
  // Returned by value, so a caller can spoil its copy without touching another case. Mail security
  // stays at its STARTTLS default, which is what lets a user and password pass validation, and the
  // rules stay at their defaults too.
  NotifySettings s;
  s.site_name = "一号泵站";
  s.address = "http://10.1.2.3:8080/";
  s.mail.enabled = true;
  s.mail.host = "mail.example.com";
  s.mail.port = 587;
  s.mail.user = "station";
  s.mail.password = "secret";
  s.mail.from = "station@example.com";
  s.mail.to = {"duty@example.com"};
  s.webhook.enabled = true;
  s.webhook.url = "https://hooks.example.com/robot?key=abc";
  s.heartbeat.url = "https://beat.example.com/ping/abc";
  return s;
}

// The default settings have an empty host, sender and recipient list, which pass only because mail
// is off. The table below shows the same empty host failing once it is on.
TEST(NotifySettings, GoodSettingsPass) {
  EXPECT_TRUE(ValidateNotifySettings(Good()).empty());
  EXPECT_TRUE(ValidateNotifySettings(NotifySettings()).empty()) << "the defaults, both channels off";
}

// One change each, and the one field it must be blamed on.
TEST(NotifySettings, EachBadFieldIsNamed) {
  // `change` gets a fresh valid value and spoils it; `field` is the JSON path the single error
  // must carry, and `what` labels the case in a failure.
  struct Case {
    const char* what;
    std::function<void(NotifySettings&)> change;
    const char* field;
  };
  // The numeric cases sit just past a limit: port 65536 is one above the largest 16-bit port, 24 *
  // 60 + 1 is 1441 minutes, and 7 * 24 * 60 + 1 is 10081. Rule paths use the kind's name where the
  // code uses an index: rules[0] is smoke, rules[1] hightemp, rules[3] link_lost. A {text} without
  // quotes around it fails because only a string's contents are put in, which leaves a bare word
  // in the JSON. The site name "\xe4\xb8" is a three-byte UTF-8 character cut after two bytes.
  const Case cases[] = {
      {"no host", [](NotifySettings& s) { s.mail.host = ""; }, "mail.host"},
      {"host with a space", [](NotifySettings& s) { s.mail.host = "mail example.com"; }, "mail.host"},
      {"host label ends in -", [](NotifySettings& s) { s.mail.host = "mail-.example.com"; }, "mail.host"},
      {"port 0", [](NotifySettings& s) { s.mail.port = 0; }, "mail.port"},
      {"port 65536", [](NotifySettings& s) { s.mail.port = 65536; }, "mail.port"},
      {"login in clear", [](NotifySettings& s) { s.mail.security = MailSecurity::kNone; }, "mail.security"},
      {"user without password", [](NotifySettings& s) { s.mail.password = ""; }, "mail.password"},
      {"from without @", [](NotifySettings& s) { s.mail.from = "station"; }, "mail.from"},
      {"from with a display name", [](NotifySettings& s) { s.mail.from = "St <st@example.com>"; }, "mail.from"},
      {"no recipient", [](NotifySettings& s) { s.mail.to.clear(); }, "mail.to"},
      {"bad second recipient", [](NotifySettings& s) { s.mail.to.push_back("a,b@example.com"); }, "mail.to"},
      {"bad escalation address", [](NotifySettings& s) { s.mail.escalate_to = {"boss@"}; }, "mail.escalate_to"},
      {"user with a line break", [](NotifySettings& s) { s.mail.user = "a\r\nb"; }, "mail.user"},
      {"no URL", [](NotifySettings& s) { s.webhook.url = ""; }, "webhook.url"},
      {"ftp URL", [](NotifySettings& s) { s.webhook.url = "ftp://example.com/"; }, "webhook.url"},
      {"URL without host", [](NotifySettings& s) { s.webhook.url = "https:///x"; }, "webhook.url"},
      {"URL with a bad port", [](NotifySettings& s) { s.webhook.url = "http://example.com:99999/"; }, "webhook.url"},
      {"URL with a user", [](NotifySettings& s) { s.webhook.url = "http://u:p@example.com/"; }, "webhook.url"},
      {"bad escalation URL", [](NotifySettings& s) { s.webhook.escalate_url = "example.com"; }, "webhook.escalate_url"},
      {"field outside quotes",
       [](NotifySettings& s) { s.webhook.body_template = "{\"text\": {text}}"; }, "webhook.body_template"},
      {"template not JSON", [](NotifySettings& s) { s.webhook.body_template = "{\"text\": \"{text}\""; },
       "webhook.body_template"},
      {"no template", [](NotifySettings& s) { s.webhook.body_template = ""; }, "webhook.body_template"},
      {"negative minutes", [](NotifySettings& s) { s.rules[0].notify_after_min = -1; },
       "rules.smoke.notify_after_min"},
      {"remind over a day", [](NotifySettings& s) { s.rules[1].remind_every_min = 24 * 60 + 1; },
       "rules.hightemp.remind_every_min"},
      {"escalate over a week", [](NotifySettings& s) { s.rules[3].escalate_after_min = 7 * 24 * 60 + 1; },
       "rules.link_lost.escalate_after_min"},
      {"site name not UTF-8", [](NotifySettings& s) { s.site_name = "\xe4\xb8"; }, "site_name"},
      {"heartbeat URL without scheme", [](NotifySettings& s) { s.heartbeat.url = "beat.example.com/x"; },
       "heartbeat.url"},
      {"heartbeat every 0 minutes", [](NotifySettings& s) { s.heartbeat.every_min = 0; }, "heartbeat.every_min"},
      {"heartbeat over a day apart", [](NotifySettings& s) { s.heartbeat.every_min = 24 * 60 + 1; },
       "heartbeat.every_min"},
  };
  for (const Case& c : cases) {
    NotifySettings s = Good();
    c.change(s);
    std::vector<FieldError> errors = ValidateNotifySettings(s);
    // Exactly one error: a spoiled field must not bring a second complaint about a neighbour.
    // ASSERT leaves the test on a mismatch, so errors[0] is not read from an empty list.
    ASSERT_EQ(errors.size(), 1u) << c.what;
    EXPECT_EQ(errors[0].field, c.field) << c.what;
    EXPECT_FALSE(errors[0].message.empty()) << c.what;
  }
}

// Three fields are spoiled but two errors are expected: the empty template counts as not filled in
// while the webhook is off, and so does the host that was never set.
TEST(NotifySettings, ChannelThatIsOffNeedsNoFieldsButFilledOnesMustBeRight) {
  NotifySettings s;
  s.mail.from = "not an address";
  s.webhook.url = "gopher://x";
  s.webhook.body_template = "";
  std::vector<FieldError> errors = ValidateNotifySettings(s);
  ASSERT_EQ(errors.size(), 2u);
  // The errors come in a fixed order, mail before webhook, and the indexes here rely on it.
  EXPECT_EQ(errors[0].field, "mail.from");
  EXPECT_EQ(errors[1].field, "webhook.url");
}

TEST(NotifySettings, FormJsonNeverCarriesThePasswordAndKeepsItWhenLeftBlank) {
  NotifySettings s = Good();
  const std::string shown = NotifySettingsJson(s, Password::kLeftOut);
  EXPECT_EQ(shown.find("secret"), std::string::npos);
  // The tab after the colon is the JSON printer's own spacing, so this check also depends on the
  // output format.
  EXPECT_NE(shown.find("\"password_set\":\ttrue"), std::string::npos) << shown;

  // The form sends back what it showed, with the password field blank.
  std::vector<FieldError> errors;
  // Form inputs arrive as text, so the port may be a string of digits and the recipients one
  // string, split at commas and line breaks with the spaces dropped. In the raw literal, \n is a
  // backslash and an n, which the JSON parser turns into the line break.
  ASSERT_TRUE(ParseNotifySettings(R"({"mail": {"password": "", "port": "2525", "to": "a@x.org, b@x.org\nc@x.org"}})",
                                  &s, &errors));
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(s.mail.password, "secret");
  EXPECT_EQ(s.mail.port, 2525);
  EXPECT_EQ(s.mail.to, (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));

  ASSERT_TRUE(ParseNotifySettings(R"({"mail": {"password": "new"}})", &s, &errors));
  EXPECT_EQ(s.mail.password, "new");
  // No user, no login: the password goes with it.
  ASSERT_TRUE(ParseNotifySettings(R"({"mail": {"user": ""}})", &s, &errors));
  EXPECT_EQ(s.mail.password, "");
}

// Wrong types do not make the parse fail: it returns true and lists them. Here 1 is no boolean,
// "25x" has a trailing letter, "ssl" is no known security word and 1.5 is no whole number.
TEST(NotifySettings, WrongTypesAreErrorsOfTheirField) {
  NotifySettings s;
  std::vector<FieldError> errors;
  ASSERT_TRUE(ParseNotifySettings(
      R"({"mail": {"port": "25x", "enabled": 1, "security": "ssl"}, "rules": {"smoke": {"remind_every_min": 1.5}}})",
      &s, &errors));
  ASSERT_EQ(errors.size(), 4u);
  // The input gives the port before enabled, yet enabled is reported first: the errors follow the
  // parser's order of fields, not the text's.
  EXPECT_EQ(errors[0].field, "mail.enabled");
  EXPECT_EQ(errors[1].field, "mail.port");
  EXPECT_EQ(errors[2].field, "mail.security");
  EXPECT_EQ(errors[3].field, "rules.smoke.remind_every_min");
  EXPECT_FALSE(ParseNotifySettings("[1]", &s, &errors));
}

TEST(NotifySettings, SavedAndLoadedWhole) {
  TempFolder folder;
  NotifySettings loaded;
  std::string error;
  // A missing file is a success, so a first start needs no special case.
  ASSERT_TRUE(LoadNotifySettings(folder.path(), &loaded, &error)) << "none yet: the defaults";
  EXPECT_FALSE(loaded.mail.enabled);

  // The values set below differ from the defaults, such as 5 minutes in place of 30, so a field
  // lost in writing or reading shows up as a difference.
  NotifySettings saved = Good();
  saved.mail.security = MailSecurity::kImplicitTls;
  saved.mail.escalate_to = {"boss@example.com"};
  saved.mail.ca_file = "/etc/site/ca.pem";
  saved.webhook.escalate_url = "http://127.0.0.1:9/";
  saved.rules[2].enabled = false;
  saved.rules[2].remind_every_min = 5;
  saved.rules[2].on_clear = false;
  saved.heartbeat.every_min = 2;
  saved.heartbeat.ca_file = "/etc/site/beat.pem";
  ASSERT_TRUE(SaveNotifySettings(folder.path(), saved, &error)) << error;
  ASSERT_TRUE(LoadNotifySettings(folder.path(), &loaded, &error)) << error;
  // Comparing the JSON covers what the writer puts out, password included. A field missing from
  // that JSON would compare equal, so some are also checked directly below.
  EXPECT_EQ(NotifySettingsJson(loaded, Password::kIncluded), NotifySettingsJson(saved, Password::kIncluded));
  EXPECT_EQ(loaded.mail.password, "secret");
  EXPECT_EQ(loaded.heartbeat.url, "https://beat.example.com/ping/abc");
  EXPECT_EQ(loaded.heartbeat.every_min, 2);
  EXPECT_EQ(loaded.heartbeat.ca_file, "/etc/site/beat.pem");
}

TEST(NotifySettings, FileOfTheReleaseBeforeTheHeartbeatLoadsWithItOff) {
  TempFolder folder;
  const std::string text = R"({"version": 1, "site_name": "一号泵站",
      "webhook": {"enabled": true, "url": "https://hooks.example.com/robot"}})";
  ASSERT_EQ(ReplaceFileDurably(folder.path(), kNotifySettingsFile, reinterpret_cast<const uint8_t*>(text.data()),
                               text.size()),
            ReplaceOutcome::kWhole);
  NotifySettings loaded;
  std::string error;
  ASSERT_TRUE(LoadNotifySettings(folder.path(), &loaded, &error)) << error;
  EXPECT_TRUE(loaded.webhook.enabled);
  EXPECT_EQ(loaded.heartbeat.url, "");
  // Fields absent from the file keep their defaults. The template is absent too, and its default
  // is what lets the enabled webhook pass validation below.
  EXPECT_EQ(loaded.heartbeat.every_min, 5);
  EXPECT_TRUE(ValidateNotifySettings(loaded).empty());
}

TEST(NotifySettings, DamagedFileIsAnErrorAndGivesTheDefaults) {
  TempFolder folder;
  const std::string text = R"({"mail": {"host": 5}})";
  ASSERT_EQ(ReplaceFileDurably(folder.path(), kNotifySettingsFile, reinterpret_cast<const uint8_t*>(text.data()),
                               text.size()),
            ReplaceOutcome::kWhole);
  // Starting with mail on makes the last check mean something: it is off afterwards only if the
  // failed load put the defaults back. The text is valid JSON with a number for the host, so a
  // wrong type is enough to fail a load, and the reason names the field.
  NotifySettings loaded = Good();
  std::string error;
  EXPECT_FALSE(LoadNotifySettings(folder.path(), &loaded, &error));
  EXPECT_NE(error.find("mail.host"), std::string::npos) << error;
  EXPECT_FALSE(loaded.mail.enabled);
}

}  // namespace
