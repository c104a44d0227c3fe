#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "device/cn_comm.h"
#include "tests/support/pty_terminal.h"
#include "tests/bootloader/boot_test_home.h"

namespace {

using Steady = std::chrono::steady_clock;

long long MsSince(Steady::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - t).count();
}

// The far end of the port: the test holds the master and a slave descriptor of its own (to read the settings).
class Terminal {
 public:
  const std::string& path() const { return pty_.SlavePath(); }
  void Send(std::vector<std::uint8_t> b) { EXPECT_EQ(::write(pty_.Master(), b.data(), b.size()), ssize_t(b.size())); }
  std::vector<std::uint8_t> Drain() {
    std::vector<std::uint8_t> out(4096);
    fcntl(pty_.Master(), F_SETFL, fcntl(pty_.Master(), F_GETFL) | O_NONBLOCK);
    const ssize_t n = ::read(pty_.Master(), out.data(), out.size());
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
  }
  termios2 Line() const {
    termios2 t{};
    pty_.ReadLine(&t);
    return t;
  }
  void HangUp() { pty_.Close(); }

 private:
  test_pty::PtyTerminal pty_;
};

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

class CnCommTest : public ::testing::Test {
 protected:
  CnCommTest() { home.Map(7, term.path()); }
  BootTestHome home;
  Terminal term;
  CnComm port;
};

TEST_F(CnCommTest, RefusesNumbersOutsideTheRangeAndUnknownPorts) {
  for (int n : {0, -1, 1025, 7000}) EXPECT_FALSE(port.Open(n, 115200)) << n;
  EXPECT_EQ(port.PortNumber(), -1);  // refused before anything was stored
  EXPECT_FALSE(port.Open(3, 115200));  // not in the catalogue
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.WatchRunning());
}

TEST_F(CnCommTest, OpensEightBitsEvenParityOneStopBitAtTheSpeed) {
  ASSERT_TRUE(port.Open(7, 115200));
  EXPECT_EQ(port.PortName(), "COM7");
  EXPECT_TRUE(port.WatchRunning());
  const termios2 t = term.Line();
  // A pseudo-terminal reports CS8 and drops PARENB whatever was set; even parity shows as parity checking
  // without odd or mark/space parity.
  EXPECT_EQ(t.c_cflag & CSIZE, unsigned(CS8));
  EXPECT_FALSE(t.c_cflag & (PARODD | CMSPAR | CSTOPB | CRTSCTS));
  EXPECT_TRUE(t.c_iflag & INPCK);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
  EXPECT_EQ(t.c_ospeed, 115200u);
  EXPECT_EQ(t.c_ispeed, 115200u);
  const auto& to = port.GetTimeouts();
  EXPECT_EQ(to.readInterval, 20u);
  EXPECT_EQ(to.readMultiplier, 5u);
  EXPECT_EQ(to.readConstant, 20u);
  EXPECT_EQ(to.writeConstant, 300u);
}

TEST_F(CnCommTest, ReadOfOneByteWithoutAnswerEndsAfterItsDeadline) {
  ASSERT_TRUE(port.Open(7, 115200));
  std::uint8_t b = 0;
  const auto start = Steady::now();
  EXPECT_EQ(port.Read(&b, 1), 0u);
  const auto ms = MsSince(start);
  EXPECT_GE(ms, 24);
  EXPECT_LT(ms, 120);
}

TEST_F(CnCommTest, ReadEndsTwentyMillisecondsAfterTheLastByte) {
  ASSERT_TRUE(port.Open(7, 115200));
  term.Send({1, 2, 3});
  std::uint8_t buf[100] = {};
  const auto start = Steady::now();
  ASSERT_EQ(port.Read(buf, sizeof buf), 3u);  // the total deadline would be 520 ms
  EXPECT_LT(MsSince(start), 200);
  EXPECT_EQ(buf[2], 3);
}

TEST_F(CnCommTest, TotalDeadlineEndsATrickle) {
  ASSERT_TRUE(port.Open(7, 115200));
  // A byte every 8 ms never lets the 20 ms interval end the read; 40 bytes would need 320 ms, so the total
  // deadline of 20 + 5 * 40 = 220 ms ends it. A loaded machine may stall the trickle past 20 ms once: the
  // measurement gets three tries.
  bool ok = false;
  std::string last;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    port.PurgeInput();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      auto due = Steady::now();
      while (!stop) {
        term.Send({0x55});
        due += std::chrono::milliseconds(8);
        std::this_thread::sleep_until(due);
      }
    });
    std::uint8_t buf[40];
    const auto start = Steady::now();
    const std::size_t n = port.Read(buf, sizeof buf);
    const auto ms = MsSince(start);
    stop = true;
    trickle.join();
    ok = n > 10 && n < 40 && ms >= 200 && ms < 400;
    last = std::to_string(n) + " bytes in " + std::to_string(ms) + " ms";
  }
  EXPECT_TRUE(ok) << last;
}

TEST_F(CnCommTest, WritesReachTheLineAndClosedOrEmptyCallsDoNothing) {
  std::uint8_t b[3] = {0x7F, 0x00, 0xFF};
  EXPECT_EQ(port.Write(b, 3), 0u);  // closed
  EXPECT_EQ(port.Read(b, 3), 0u);
  ASSERT_TRUE(port.Open(7, 115200));
  EXPECT_EQ(port.Write(b, 0), 0u);
  EXPECT_EQ(port.Read(b, 0), 0u);
  EXPECT_EQ(port.Write(b, 3), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(term.Drain(), (std::vector<std::uint8_t>{0x7F, 0x00, 0xFF}));
  port.Close(500);
  EXPECT_FALSE(port.IsOpen());
  port.Close(500);  // closed: nothing
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(CnCommTest, PortIsExclusiveAndReopenClosesFirst) {
  ASSERT_TRUE(port.Open(7, 115200));
  CnComm second;
  EXPECT_FALSE(second.Open(7, 115200));
  ASSERT_TRUE(port.Open(7, 57600));  // closes, then opens again
  EXPECT_EQ(term.Line().c_ospeed, 57600u);
  port.Close(500);
  EXPECT_TRUE(second.Open(7, 115200));
}

TEST_F(CnCommTest, CloseJoinsTheWatchThreadWithBytesUnreadAndAfterAHangUp) {
  ASSERT_TRUE(port.Open(7, 115200));
  term.Send({1, 2, 3});  // queued and never read: the watch thread sees a receive event
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto start = Steady::now();
  port.Close(500);
  EXPECT_LT(MsSince(start), 100);
  EXPECT_FALSE(port.WatchRunning());

  ASSERT_TRUE(port.Open(7, 115200));
  term.HangUp();
  const double cpu = CpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(CpuMs() - cpu, 60.0) << "the watch thread spins on a hung-up line";
  std::uint8_t b = 0;
  EXPECT_EQ(port.Read(&b, 1), 0u);
  start = Steady::now();
  port.Close(500);
  EXPECT_LT(MsSince(start), 100);
  EXPECT_FALSE(port.WatchRunning());
}

}  // namespace
