// The serial line layer on a pseudo-terminal: the exclusive open keeps a second user out, and each user's
// settings (the serial port's, the driver's) reach the line as asked. (A pseudo-terminal keeps no parity, and
// its speed reads back through termios2 only: those are checked by the serial port's own tests.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/tty_line.h"
#include "tests/support/pty_terminal.h"

namespace {

// A pseudo-terminal whose far end stays open for the test's life.
class Pty {
 public:
  const std::string& path() const { return pty_.SlavePath(); }

 private:
  test_pty::PtyTerminal pty_{false};
};

TEST(TtyLine, ExclusiveOpenKeepsASecondUserOut) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  const int first = platform::OpenTtyExclusive(pty.path());
  ASSERT_GE(first, 0) << -first;
  EXPECT_EQ(platform::OpenTtyExclusive(pty.path(), {.requireTty = false, .exclusiveRequired = true}), -EBUSY);
  EXPECT_LT(platform::OpenTtyExclusive(pty.path()), 0);
  platform::CloseTty(first);
  const int again = platform::OpenTtyExclusive(pty.path());
  EXPECT_GE(again, 0) << "closing gives the device back";
  platform::CloseTty(again);
}

TEST(TtyLine, RefusesWhatIsNotATerminal) {
  const int fd = platform::OpenTtyExclusive("/dev/null");
  EXPECT_EQ(fd, -ENOTTY);
  EXPECT_LT(platform::OpenTtyExclusive("/nonexistent/tty"), 0);
}

TEST(TtyLine, EachUsersSettingsReachTheLine) {
  struct Case {
    const char* user;
    platform::TtyLineSettings settings;
    bool twoStops, hangUpOnClose;
    cc_t vmin;
  };
  platform::TtyLineSettings driver{.baud = 115200, .parity = 'O', .vmin = 0};
  driver.clearHangUpOnClose = false;
  driver.clearIgnoreParity = true;
  const Case cases[] = {
      {"serial port", {.baud = 19200}, false, false, 1},
      {"bootloader port", {.baud = 9600, .parity = 'E'}, false, false, 1},
      {"two stop bits", {.baud = 57600, .stopBits = 2}, true, false, 1},
      {"driver", driver, false, true, 0},
  };
  for (const Case& c : cases) {
    Pty pty;
    const int fd = platform::OpenTtyExclusive(pty.path());
    ASSERT_GE(fd, 0) << c.user;
    termios before{};
    ASSERT_EQ(::tcgetattr(fd, &before), 0);
    before.c_cflag |= HUPCL;  // as a fresh device has it
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(platform::ConfigureTtyLine(fd, c.settings), 0) << c.user;
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops) << c.user;
    EXPECT_EQ((t.c_cflag & HUPCL) != 0, c.hangUpOnClose) << c.user;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.user;
    EXPECT_EQ(t.c_cc[VMIN], c.vmin) << c.user;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.user << ": raw";
    platform::CloseTty(fd);
  }
}

TEST(TtyLine, RefusesSettingsOutsideItsRange) {
  Pty pty;
  const int fd = platform::OpenTtyExclusive(pty.path());
  ASSERT_GE(fd, 0);
  const platform::TtyLineSettings bad[] = {{.baud = 0}, {.parity = 'X'}, {.dataBits = 9}, {.stopBits = 3}};
  for (const platform::TtyLineSettings& s : bad) EXPECT_EQ(platform::ConfigureTtyLine(fd, s), EINVAL);
  platform::CloseTty(fd);
}

}  // namespace
