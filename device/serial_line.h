#pragma once
// Line settings of an open tty through termios2, so that any speed works (128000, 256000, 1000000 ...).
// Kept apart from serial_port.cpp because <asm/termbits.h> and <termios.h> cannot share a file.
// Each function returns 0 or an errno value.

namespace serial_line {

// Raw mode (no echo, no line editing, no CR/LF mapping, no XON/XOFF, no hardware flow control), CLOCAL and
// CREAD, no hang-up on close, the given speed for both directions, parity 'N' 'E' 'O' 'M' 'S', 5-8 data bits,
// 1 or 2 stop bits. EINVAL for a parity, data-bit or stop-bit value outside these.
int ConfigureRaw(int fd, unsigned baud, char parity, unsigned dataBits, unsigned stopBits);
// Discards unread input and unsent output (only for a fresh session, before anything is written).
int FlushBoth(int fd);
// Bytes the driver still holds for sending.
int OutputQueued(int fd, int* count);
// Raises RTS. Fails on pseudo-terminals, which is not an error of the port.
int RaiseRts(int fd);
// Exclusive mode on / off (TIOCEXCL / TIOCNXCL).
int SetExclusive(int fd, bool on);

}  // namespace serial_line
