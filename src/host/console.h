#ifndef TARNPLC_HOST_CONSOLE_H_
#define TARNPLC_HOST_CONSOLE_H_

#include <optional>
#include <string>
#include <vector>

// Standard input and output as the program uses them: bytes as they are,
// UTF-8 text with LF line ends, on every platform. A program that talks on
// them (`talks`: --stdio, --help, a bad command line) keeps the console it
// was started from; one that does not lets go of a console that was made for
// it alone, so that no empty console window stays open beside its own
// window (on Windows, when started from the Start menu or Explorer).
void SetUpConsole(bool talks);

// The words of the command line in UTF-8, as the program hands paths to the
// system (Windows gives main its words in the ANSI code page, which cannot
// spell every folder name).
std::vector<std::string> CommandLineWords(int argc, char** argv);

// One line of secret text (a password, UTF-8, without its line end): typed
// at the terminal without being shown, after `prompt` on standard error, or,
// when standard input is no terminal (a script's pipe), read from it as it
// is. nullopt when input ends before a line does.
std::optional<std::string> ReadSecretLine(const std::string& prompt);

#endif  // TARNPLC_HOST_CONSOLE_H_
