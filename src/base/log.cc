/*
 * Sends a finished message to stderr as the LogMessage is destroyed, asking only once per process
 * whether stderr is the journal.
 */
#include "base/log.h"

#include <iostream>
#include <string>

LogMessage::~LogMessage() {
  static const bool journal = StderrIsJournal();
  std::string text = text_.str();
  if (journal) {
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority_)) + ">";
    std::string marked;
    size_t begin = 0;
    while (begin < text.size()) {
      size_t end = text.find('\n', begin);
      // Keeps the newline with its line: at priority 4, "a\nb\n" becomes "<4>a\n<4>b\n".
      end = end == std::string::npos ? text.size() : end + 1;
      marked += prefix;
      marked.append(text, begin, end - begin);
      begin = end;
    }
    text = std::move(marked);
  }
  // Whole, so that the lines of two threads do not interleave.
  std::cerr << text << std::flush;
}
