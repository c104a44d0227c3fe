/*
 * Works on an open serial descriptor through kernel ioctls and keeps no state, so the caller owns
 * the descriptor throughout. TtyConfigure reads the current settings, edits them and writes them
 * back; each of the other functions is a single request. Failures come back as false or -1, or are
 * dropped where the function returns nothing.
 */
#include "driver/tty_raw.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

// <sys/ioctl.h> clashes with <asm/termbits.h>; the prototype is all that is needed.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace tgt {

bool TtyConfigure(int fd, int baud, int parity, int dataBits) {
  if (baud <= 0) return false;
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                      IXANY | INPCK | IGNPAR);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Cleared first because the code below only sets bits: an old speed code left beside BOTHER
  // would select another rate.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  switch (dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (parity == 1 || parity == 2) {
    t.c_cflag |= PARENB;
    t.c_iflag |= INPCK;
    if (parity == 1) t.c_cflag |= PARODD;
  }
  // BOTHER in both speed fields makes the kernel take the rates as plain numbers from c_ispeed and
  // c_ospeed.
  t.c_cflag |= CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  // With both at 0 a read returns at once, even without bytes, so waiting is left to poll().
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ioctl(fd, TCSETS2, &t) == 0;
}

void TtyLowerModemLines(int fd) {
  constexpr int kDtr = 0x002, kRts = 0x004;  // TIOCM_DTR, TIOCM_RTS
  int lines = kDtr | kRts;
  (void)ioctl(fd, TIOCMBIC, &lines);
}

bool TtyExclusive(int fd) { return ioctl(fd, TIOCEXCL) == 0; }

void TtyShared(int fd) { (void)ioctl(fd, TIOCNXCL); }

void TtyFlush(int fd) { (void)ioctl(fd, TCFLSH, TCIOFLUSH); }

int TtySpeed(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  return static_cast<int>(t.c_ospeed);
}

}  // namespace tgt
