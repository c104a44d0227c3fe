/*
 * Drives serial lines with direct ioctl calls on the kernel's tty structures. A descriptor comes
 * from OpenTtyExclusive, gets its speed and framing from ConfigureTtyLine and ends in CloseTty,
 * with the small helpers used in between. Nothing is remembered here: the state is in the
 * descriptor and the kernel's tty.
 */
#include "platform/tty_line.h"

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

int ConfigureTtyLine(int fd, const TtyLineSettings& s) {
  if (s.baud == 0) return EINVAL;
  tcflag_t size = 0;
  switch (s.dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return EINVAL;
  }
  tcflag_t par = 0;
  switch (s.parity) {
    case 'N': case 'n': par = 0; break;
    case 'E': case 'e': par = PARENB; break;
    case 'O': case 'o': par = PARENB | PARODD; break;
    case 'M': case 'm': par = PARENB | PARODD | CMSPAR; break;
    case 'S': case 's': par = PARENB | CMSPAR; break;
    default: return EINVAL;
  }
  if (s.stopBits != 1 && s.stopBits != 2) return EINVAL;

  // The arguments are checked before this point, so a refused value leaves the device untouched.
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  if (s.clearIgnoreParity) t.c_iflag &= ~IGNPAR;
  if (par != 0) t.c_iflag |= INPCK;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The old speed codes must go, the input speed's included, or their bits would mix with BOTHER
  // below.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  if (s.clearHangUpOnClose) t.c_cflag &= ~HUPCL;
  // BOTHER makes the kernel take the speed from c_ispeed and c_ospeed as plain numbers, such as
  // 128000.
  t.c_cflag |= size | par | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  t.c_ispeed = s.baud;
  t.c_ospeed = s.baud;
  t.c_cc[VMIN] = s.vmin;
  t.c_cc[VTIME] = s.vtime;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int OpenTtyExclusive(const std::string& path, TtyOpenOptions options) {
  // O_NONBLOCK also keeps the open from waiting for a carrier signal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -(errno != 0 ? errno : EIO);
  // The lock first: a device another program holds keeps its TIOCEXCL flag, which only the holder clears.
  int err = 0;
  if (options.requireTty && !::isatty(fd)) {
    err = ENOTTY;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    err = errno == EWOULDBLOCK || errno == 0 ? EBUSY : errno;
  } else if (const int refused = SetTtyExclusive(fd, true); refused != 0 && options.exclusiveRequired) {
    err = refused;
  }
  // A refused TIOCEXCL that is not required leaves err at 0, so the open still succeeds.
  if (err == 0) return fd;
  ::close(fd);
  // The error was saved in err because close may change errno.
  return -err;
}

void CloseTty(int fd) {
  if (fd < 0) return;
  SetTtyExclusive(fd, false);
  ::close(fd);
}

int SetTtyExclusive(int fd, bool on) { return ioctl(fd, on ? TIOCEXCL : TIOCNXCL) == 0 ? 0 : errno; }

int FlushTty(int fd) { return ioctl(fd, TCFLSH, TCIOFLUSH) == 0 ? 0 : errno; }

int FlushTtyInput(int fd) { return ioctl(fd, TCFLSH, TCIFLUSH) == 0 ? 0 : errno; }

int TtyOutputQueued(int fd, int* count) { return ioctl(fd, TIOCOUTQ, count) == 0 ? 0 : errno; }

int RaiseRts(int fd) {
  // TIOCMBIS sets just the bits given, so DTR stays as it is.
  int bits = TIOCM_RTS;
  return ioctl(fd, TIOCMBIS, &bits) == 0 ? 0 : errno;
}

int LowerDtrRts(int fd) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  return ioctl(fd, TIOCMBIC, &bits) == 0 ? 0 : errno;
}

}  // namespace platform
