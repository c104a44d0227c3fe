/*
 * Creates the master side of a pseudo-terminal, unlocks it, records the slave's path and on
 * request keeps a slave descriptor open, with -1 marking a closed descriptor so that Close can
 * release a half-built terminal as well as a finished one.
 */
#include "tests/support/pty_terminal.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace test_pty {

PtyTerminal::PtyTerminal(bool holdSlave) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    // Close may overwrite errno, so it is saved first. The destructor does not run when a
    // constructor throws, so the master is closed here.
    const int e = errno;
    Close();
    throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(e));
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    Close();
    throw std::runtime_error("no pseudo-terminal name");
  }
  path_ = name;
  if (holdSlave) {
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      const int e = errno;
      Close();
      throw std::runtime_error(std::string("pseudo-terminal slave does not open: ") + std::strerror(e));
    }
  }
}

PtyTerminal::~PtyTerminal() { Close(); }

void PtyTerminal::SetMasterNonBlocking() {
  if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

bool PtyTerminal::ReadLine(struct termios2* t) const { return slave_ >= 0 && ioctl(slave_, TCGETS2, t) == 0; }

void PtyTerminal::Close() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

}  // namespace test_pty
