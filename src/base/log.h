#ifndef TARNPLC_BASE_LOG_H_
#define TARNPLC_BASE_LOG_H_

#include <sstream>

// How much a line the program logs matters, as the system's journal ranks
// it (syslog's levels).
enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// One message of the program's log, written to stderr whole at the end of
// the statement that makes it:
//   LogMessage(LogPriority::kWarning) << program << ": " << error << "\n";
// When stderr is the journal's stream, each of its lines begins with its
// priority ("<4>"), which the journal takes off and keeps; otherwise the
// text goes out as it is.
class LogMessage {
 public:
  explicit LogMessage(LogPriority priority) : priority_(priority) {}
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  template <typename T>
  LogMessage& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  const LogPriority priority_;
  std::ostringstream text_;
};

// Whether stderr is the journal's stream: $JOURNAL_STREAM, which a service
// manager sets to its "device:inode", names stderr's file. (A program it
// started may have handed its stderr elsewhere, and keeps the variable.)
bool StderrIsJournal();

#endif  // TARNPLC_BASE_LOG_H_
