/*
 * Feeds RunStdioFront a whole input as one string, through a Bridge with three small commands, and
 * compares everything that comes out on both streams. The commands give a JSON reply, no reply
 * text, and a plain text with notices, so each shape of answer passes the front end once.
 */
#include "host/stdio_front.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/commands.h"

namespace {

Reply Echo(const cJSON* request, Call&, Services&) {
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddItemToObject(reply, "got", cJSON_Duplicate(request, true));
  return Reply::Object(reply);
}
Reply Silent(const cJSON*, Call&, Services&) { return Reply::None(); }
Reply Warn(const cJSON*, Call& call, Services&) {
  // Notices are GBK here, as replies are; the front end turns them into UTF-8.
  call.notices.push_back("fread error");
  call.notices.push_back("\xCD\xF8\xBF\xDA");  // 网口
  return Reply::Text("warned");
}

const Command kTable[] = {{"echo", Echo, Role::kViewer}, {"silent", Silent, Role::kViewer}, {"warn", Warn, Role::kViewer}};

std::string Drive(const std::string& input, std::string* err_text = nullptr) {
  Services services;
  Bridge bridge(services, kTable, 3);
  std::istringstream in(input);
  std::ostringstream out, err;
  RunStdioFront(bridge, in, out, err);
  if (err_text) *err_text = err.str();
  return out.str();
}

TEST(StdioFront, OneReplyLinePerCommandLine) {
  std::string err;
  std::string out = Drive(
      "{\"cmd\":\"echo\",\"s\":\"网口\\n\"}\n"
      "{\"cmd\":\"silent\"}\n"
      "\n"
      "{}\n"
      "{\"cmd\":\"warn\"}\n"
      "{\"cmd\":\"echo\",\"s\":\"😀\"}",  // last line without a line feed
      &err);
  // Six lines in, six out: an empty line gets an error reply instead of being skipped, which keeps
  // a peer's count right. GBK has no code for the emoji, so it comes back as "?".
  EXPECT_EQ(out,
            "{\"got\":{\"cmd\":\"echo\",\"s\":\"网口\\n\"}}\n"
            "\n"
            "JS json error!\n"
            "JS json没有cmd!\n"
            "warned\n"
            "{\"got\":{\"cmd\":\"echo\",\"s\":\"?\"}}\n");
  EXPECT_EQ(err, "fread error\n网口\n");
}

TEST(StdioFront, NothingInNothingOut) { EXPECT_EQ(Drive(""), ""); }

}  // namespace
