#ifndef TARNPLC_HOST_STDIO_FRONT_H_
#define TARNPLC_HOST_STDIO_FRONT_H_

#include <istream>
#include <ostream>

class Bridge;

// The front end for scripts and tests: one UTF-8 command text per line on
// `in`, one reply per line on `out` (an empty line for no reply text), the
// call's notices on `err`, until `in` ends. Replies are flushed one by one so
// that a peer can talk to it line by line.
void RunStdioFront(Bridge& bridge, std::istream& in, std::ostream& out, std::ostream& err);

#endif  // TARNPLC_HOST_STDIO_FRONT_H_
