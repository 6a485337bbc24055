/*
 * Compares fixed expectations with the text FormatMail builds, the outcome MailOutcome picks, and
 * MailChannel's answer to a login without encryption. The formatting tests put a CRLF before the
 * mail, because Header finds a header by the line break in front of it and the first header has
 * none. The date is passed in as seconds since 1970, so the output does not depend on the clock.
 */
#include "notify/mail_channel.h"

#include <gtest/gtest.h>

namespace {

std::string Header(const std::string& mail, const std::string& name) {
  const size_t start = mail.find("\r\n" + name + ": ");
  if (start == std::string::npos) return "";
  // Past the CRLF that start points at; otherwise the search would find that one again and the
  // value would run on to the end of the mail.
  size_t end = start + 2;
  // Folded lines (CRLF then a space) belong to the header.
  while ((end = mail.find("\r\n", end)) != std::string::npos && mail[end + 2] == ' ') end += 2;
  // The 4 is the leading CRLF plus the ": ". In "\r\nTo: x\r\n" start is 0 and end is 7, so one
  // character is taken from position 6.
  return mail.substr(start + 4 + name.size(), end - start - 4 - name.size());
}

TEST(MailFormat, HeadersAndBody) {
  Message m;
  m.id = "n42.1734370000";
  m.to = {"a@example.com", "b@example.com"};
  m.subject = "烟雾报警 1号柜";
  m.body = "line one\nline two\n";
  const std::string mail = "\r\n" + FormatMail(m, "station@example.com", 1797443170);  // 2026-12-16 17:46:10 UTC
  EXPECT_EQ(Header(mail, "Date"), "Wed, 16 Dec 2026 17:46:10 +0000");
  EXPECT_EQ(Header(mail, "From"), "station@example.com");
  EXPECT_EQ(Header(mail, "To"), "a@example.com, b@example.com");
  EXPECT_EQ(Header(mail, "Subject"), "=?UTF-8?B?54Of6Zu+5oql6K2mIDHlj7fmn5w=?=");
  // An id without an @ gets a domain added.
  EXPECT_EQ(Header(mail, "Message-ID"), "<n42.1734370000@tarnplc>");
  EXPECT_EQ(Header(mail, "Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(Header(mail, "Content-Transfer-Encoding"), "base64");
  // The body after the blank line: "line one\r\nline two\r\n" in base64.
  EXPECT_EQ(mail.substr(mail.find("\r\n\r\n") + 4), "bGluZSBvbmUNCmxpbmUgdHdvDQo=\r\n");
}

TEST(MailFormat, LongSubjectFoldsIntoWholeCharactersAndIdKeepsItsDomain) {
  Message m;
  m.id = "abc@site.example";
  m.subject = std::string(38, 'x') + "测测测测";  // a word's 39th byte falls inside a character
  // 136 characters in base64, so the line check below fails unless the body is broken into lines.
  m.body = std::string(100, 'y');
  const std::string mail = "\r\n" + FormatMail(m, "s@example.com", 0);
  EXPECT_EQ(Header(mail, "Date"), "Thu, 1 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(Header(mail, "Message-ID"), "<abc@site.example>");
  const std::string subject = Header(mail, "Subject");
  // 38 x alone (39 bytes would cut the first 3-byte character), then the rest.
  EXPECT_EQ(subject, "=?UTF-8?B?eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHg=?=\r\n"
                     " =?UTF-8?B?5rWL5rWL5rWL5rWL?=");
  for (size_t start = 0, end; (end = mail.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 78u) << "a line longer than mail allows";
  }
  // A header's value cannot smuggle in another header.
  m.id = "x\r\nBcc: evil@example.com";
  EXPECT_EQ(FormatMail(m, "s@example.com", 0).find("\r\nBcc:"), std::string::npos);
}

// SMTP replies in the 400s are temporary and those in the 500s final, so the reply decides between
// two cases with the same curl code.
TEST(MailOutcome, ByCodeAndReply) {
  struct Case {
    CURLcode code;
    long reply;
    SendOutcome outcome;
  } cases[] = {
      {CURLE_OK, 250, SendOutcome::kAccepted},
      {CURLE_COULDNT_CONNECT, 0, SendOutcome::kRetry},
      {CURLE_OPERATION_TIMEDOUT, 0, SendOutcome::kRetry},
      {CURLE_SEND_ERROR, 451, SendOutcome::kRetry},    // "try again later"
      {CURLE_SEND_ERROR, 550, SendOutcome::kRefused},  // no such mailbox
      {CURLE_LOGIN_DENIED, 535, SendOutcome::kRefused},
      {CURLE_USE_SSL_FAILED, 454, SendOutcome::kRetry},
      {CURLE_PEER_FAILED_VERIFICATION, 0, SendOutcome::kRetry},
  };
  for (const Case& c : cases) EXPECT_EQ(MailOutcome(c.code, c.reply), c.outcome) << c.code << " " << c.reply;
}

// A failed connection would come out as kRetry, as in the table above, so kRefused shows that the
// login itself was turned down.
TEST(MailChannel, NoLoginInClear) {
  MailSettings s;
  s.security = MailSecurity::kNone;
  s.host = "127.0.0.1";
  s.port = 9;
  s.user = "u";
  s.password = "p";
  Message m;
  m.to = {"a@example.com"};
  EXPECT_EQ(MailChannel(s).Send(m).outcome, SendOutcome::kRefused);
}

}  // namespace
