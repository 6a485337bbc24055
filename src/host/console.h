#ifndef TARNPLC_HOST_CONSOLE_H_
#define TARNPLC_HOST_CONSOLE_H_

// Standard input and output as the program uses them: bytes as they are,
// UTF-8 text with LF line ends, on every platform. A program that talks on
// them (`talks`: --stdio, --help, a bad command line) keeps the console it
// was started from; one that does not lets go of a console that was made for
// it alone, so that no empty console window stays open beside its own
// window (on Windows, when started from the Start menu or Explorer).
void SetUpConsole(bool talks);

#endif  // TARNPLC_HOST_CONSOLE_H_
