#include "host/stdio_front.h"

#include <string>

#include "host/bridge.h"
#include "command/encoding.h"

void RunStdioFront(Bridge& bridge, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string line;
  while (std::getline(in, line)) {
    CallResult result = bridge.Run(Utf8ToGbk(line));
    for (const std::string& notice : result.notices) {
      err << GbkToUtf8(notice) << '\n';
    }
    err.flush();
    // JSON replies escape their line feeds and the plain texts have none, so
    // a reply always stays on its one line.
    if (result.reply) out << GbkToUtf8(*result.reply);
    out << '\n';
    out.flush();
  }
}
