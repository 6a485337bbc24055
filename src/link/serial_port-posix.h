#ifndef TARNPLC_LINK_SERIAL_PORT_POSIX_H_
#define TARNPLC_LINK_SERIAL_PORT_POSIX_H_

// The line set-up of a serial device on POSIX systems, shared by the serial
// link and the simulator so that both ends of a line agree: raw 9600 8E1,
// reads that return at once. A pseudo-terminal may refuse the parity; it
// ignores line settings anyway, so the line then stays raw without it.
void ConfigureSerialLine(int fd);

#endif  // TARNPLC_LINK_SERIAL_PORT_POSIX_H_
