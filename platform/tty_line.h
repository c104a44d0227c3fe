#pragma once
// The serial line of an open tty, for every user of a serial device (the main serial port, the programmer's
// bootloader port, the debugger driver's target port): the exclusive open and the line settings through
// termios2, so that any speed works (128000, 256000, 1000000 ...). The users' differences are the parameters.
// Kept in a file of its own because the kernel's termios2 header and the C library's <termios.h> cannot be
// included together. Functions return 0 or an errno value unless they say otherwise.
#include <string>

namespace platform {

struct TtyLineSettings {
  unsigned baud = 9600;          // both directions; 0 is refused
  char parity = 'N';             // 'N' none, 'E' even, 'O' odd, 'M' mark, 'S' space (either case)
  unsigned dataBits = 8;         // 5..8
  unsigned stopBits = 1;         // 1 or 2
  unsigned char vmin = 1;        // VMIN: bytes a blocking read waits for
  unsigned char vtime = 0;       // VTIME: tenths of a second a read waits between bytes
  bool clearHangUpOnClose = true;   // HUPCL cleared (false: left as the device has it)
  bool clearIgnoreParity = false;   // IGNPAR cleared, so bytes with parity errors are not dropped silently
};

// Raw mode (no echo, no line editing, no CR/LF mapping, no XON/XOFF, no hardware flow control), CLOCAL and
// CREAD, and the settings. EINVAL for a speed, parity, data-bit or stop-bit value outside the above.
int ConfigureTtyLine(int fd, const TtyLineSettings& settings);

struct TtyOpenOptions {
  bool requireTty = true;        // anything but a terminal is refused (ENOTTY)
  bool exclusiveRequired = false;  // a refused TIOCEXCL fails the open (else it is only tried)
};
// Opens path read and write, non-blocking, not as the controlling terminal, closed on exec, for this process
// alone: TIOCEXCL keeps other opens out, and an advisory lock (flock) keeps out other cooperating programs
// even for root, who is not held by TIOCEXCL. Returns the descriptor, or -errno (-EBUSY when in use).
int OpenTtyExclusive(const std::string& path, TtyOpenOptions options = {});
// Gives up the exclusive use (TIOCNXCL: the flag would outlive this descriptor while others hold the device)
// and closes the descriptor (which drops the lock).
void CloseTty(int fd);

// Exclusive mode on / off (TIOCEXCL / TIOCNXCL).
int SetTtyExclusive(int fd, bool on);
// Discards unread input and unsent output.
int FlushTty(int fd);
// Discards unread input only.
int FlushTtyInput(int fd);
// Bytes the driver still holds for sending.
int TtyOutputQueued(int fd, int* count);
// Raises RTS; lowers DTR and RTS (Linux raises both on open). Pseudo-terminals have no modem lines: these
// fail there, which is not an error of the line.
int RaiseRts(int fd);
int LowerDtrRts(int fd);

}  // namespace platform
