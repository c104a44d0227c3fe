/*
 * Turns requests on an open tty descriptor into ioctl calls: raw line settings through termios2,
 * queue flushing, the count of unsent bytes, RTS and exclusive mode. ConfigureRaw checks its
 * arguments before it touches the descriptor, then reads, edits and writes back the settings, so a
 * rejected argument leaves the line as it was.
 */
#include "device/serial_line.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace serial_line {

int ConfigureRaw(int fd, unsigned baud, char parity, unsigned dataBits, unsigned stopBits) {
  if (baud == 0) return EINVAL;
  tcflag_t size = 0;
  switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return EINVAL;
  }
  tcflag_t par = 0;
  switch (parity) {
    case 'N': case 'n': par = 0; break;
    case 'E': case 'e': par = PARENB; break;
    case 'O': case 'o': par = PARENB | PARODD; break;
    // CMSPAR makes the parity bit constant: 1 together with PARODD (mark), 0 without it (space).
    case 'M': case 'm': par = PARENB | PARODD | CMSPAR; break;
    case 'S': case 's': par = PARENB | CMSPAR; break;
    default: return EINVAL;
  }
  if (stopBits != 1 && stopBits != 2) return EINVAL;

  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  if (par != 0) t.c_iflag |= INPCK;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL | CBAUD | (CBAUD << IBSHIFT));
  // BOTHER in both the output and the input speed field makes the kernel take c_ospeed and
  // c_ispeed as plain numbers, so 128000 needs no speed constant.
  t.c_cflag |= size | par | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
  if (stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int FlushBoth(int fd) { return ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno; }

int OutputQueued(int fd, int* count) { return ioctl(fd, TIOCOUTQ, count) == 0 ? 0 : errno; }

int RaiseRts(int fd) {
  int bits = TIOCM_RTS;
  return ioctl(fd, TIOCMBIS, &bits) == 0 ? 0 : errno;
}

int SetExclusive(int fd, bool on) { return ioctl(fd, on ? TIOCEXCL : TIOCNXCL) == 0 ? 0 : errno; }

}  // namespace serial_line
