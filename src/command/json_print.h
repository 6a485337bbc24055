#ifndef TARNPLC_COMMAND_JSON_PRINT_H_
#define TARNPLC_COMMAND_JSON_PRINT_H_

#include <string>

#include <cjson/cJSON.h>

// Prints a reply tree without whitespace, members in the order they were
// added. Strings escape the quote, the backslash and the bytes below 32, and
// copy both bytes of a GBK character unchanged, even when its second byte is
// a backslash; a byte-wise printer would escape that second byte and leave a
// stray backslash that breaks the text once it is read as GBK. A lone GBK
// lead byte, which no reader can decode, prints as "?" for the same reason.
// Whole numbers print as plain integers.
std::string PrintJson(const cJSON* item);

#endif  // TARNPLC_COMMAND_JSON_PRINT_H_
