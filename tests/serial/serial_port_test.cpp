// CSerialPort against a pseudo-terminal mapped to a COM port: raw mode, speeds, exclusive open, in-order
// delivery on the owner's thread, drain before close, hang-up, closed sessions, re-entrancy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device/serial_port.h"
#include "tests/serial/owner_loop.h"
#include "tests/serial/pty_pair.h"

namespace {

using serial_test::LoopOwner;
using serial_test::PtyPair;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kPort = 7;
constexpr std::uint32_t kMask = EV_RXCHAR | EV_RXFLAG;
// Bytes a cooked terminal would rewrite or swallow.
const Bytes kAwkward = {0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x00, 0x1A, 0x04};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep the folders of parallel runs and of different tests
    // apart.
    home_ = std::filesystem::temp_directory_path() /
            ("flashdesk-serial-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
    // The variable has to point at this test's folder before a port is opened by number. The last
    // argument overwrites the value that the previous test left behind.
    setenv("FLASHDESK_HOME", home_.c_str(), 1);
    Map(kPort, pty_.SlavePath());
  }
  void TearDown() override {
    // Tests may have closed the port already, so a second ClosePort has to be harmless. It runs
    // before the folder goes away.
    port_.ClosePort();
    std::filesystem::remove_all(home_);
  }
  void Map(unsigned n, const std::string& device) {
    // Append mode lets a test add a second mapping after SetUp. The temporary stream closes at the
    // end of the statement, so the line is in the file before OpenPort can look for it.
    std::ofstream(home_ / "com_ports.map", std::ios::app) << "COM" << n << "=" << device << "\n";
  }

  std::filesystem::path home_;
  PtyPair pty_;
  LoopOwner owner_;
  // Declared last and so destroyed first: the port is gone before the owner it posts to and the
  // terminal it was connected to.
  CSerialPort port_;
};

TEST_F(SerialPortTest, RawLineAtEverySpeedPassesEveryByteBothWays) {
  // 128000 and 256000 have no B constant on Linux, so they pass only if the port sets the speed as
  // a plain number. Each round opens and closes the port anew.
  for (unsigned baud : {1200u, 9600u, 115200u, 128000u, 256000u, 460800u, 921600u, 1000000u}) {
    SCOPED_TRACE(baud);
    ASSERT_TRUE(port_.OpenPort(&owner_, kPort, baud, 'N', 8, 1, kMask));
    const auto line = pty_.Line();
    EXPECT_EQ(line.ospeed, baud);
    EXPECT_EQ(line.ispeed, baud);
    EXPECT_TRUE(line.raw);
    EXPECT_TRUE(line.eightN1);

    ASSERT_TRUE(port_.SendBytes(kAwkward.data(), kAwkward.size()));
    EXPECT_EQ(pty_.Read(kAwkward.size(), 5000), kAwkward);

    // The record grows across rounds; without clearing it, the size check below would hold at once
    // from the second speed on.
    owner_.bytes.clear();
    pty_.Write(kAwkward);
    EXPECT_TRUE(owner_.RunUntil([&] { return owner_.bytes.size() >= kAwkward.size(); }, 5000));
    EXPECT_EQ(owner_.bytes, kAwkward);
    port_.ClosePort();
  }
  // The failure list is not cleared between rounds, so this covers all the speeds together.
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(SerialPortTest, TwoDigitPortNumbersOpenLikeOthers) {
  // The second name leads to the same slave path, so bytes written to the one master arrive
  // whichever number is opened.
  Map(10, pty_.SlavePath());
  port_.ClosePort();
  ASSERT_TRUE(port_.OpenPort(&owner_, 10, 9600, 'N', 8, 1, kMask));
  EXPECT_EQ(port_.PortNumber(), 10u);
  pty_.Write({0x42});
  ASSERT_TRUE(owner_.RunUntil([&] { return owner_.bytes.size() == 1; }, 5000));
}

TEST_F(SerialPortTest, ExclusiveWhileOpenAndFreeAfterClose) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  LoopOwner other;
  CSerialPort second;
  // The refusal shows only in the return value; neither owner may get a failure report, as the end
  // of the test checks.
  EXPECT_FALSE(second.OpenPort(&other, kPort, 115200, 'N', 8, 1, kMask));
  port_.ClosePort();
  EXPECT_TRUE(second.OpenPort(&other, kPort, 115200, 'N', 8, 1, kMask));
  second.ClosePort();
  EXPECT_TRUE(owner_.failures.empty());
  EXPECT_TRUE(other.failures.empty());
}

TEST_F(SerialPortTest, UnknownPortFailsSilentlyAndClearsTheErrorFlag) {
  // Raised by hand first, so that the check below proves OpenPort cleared it and not that it was
  // down already.
  g_serialError = true;
  EXPECT_FALSE(port_.OpenPort(&owner_, 99, 9600, 'N', 8, 1, kMask));
  EXPECT_FALSE(g_serialError);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_TRUE(owner_.failures.empty());
}

TEST_F(SerialPortTest, SendWhileClosedIsReportedAndFlagged) {
  // No OpenPort has named an owner here, and the failure report needs one to go to.
  port_.SetOwner(&owner_);
  const Bytes b = {1, 2, 3};
  EXPECT_FALSE(port_.SendBytes(b.data(), b.size()));
  EXPECT_TRUE(g_serialError);
  ASSERT_EQ(owner_.failures.size(), 1u);
  EXPECT_EQ(owner_.failures[0], SerialFailure::kSendWhileClosed);
}

TEST_F(SerialPortTest, BadLineSettingIsADriverErrorButThePortStaysOpen) {
  // Nine data bits cannot be expressed in termios, whose sizes run from CS5 to CS8. OpenPort still
  // returns true and reports the trouble through the owner.
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 9600, 'N', 9, 1, kMask));
  ASSERT_EQ(owner_.failures.size(), 1u);
  EXPECT_EQ(owner_.failures[0], SerialFailure::kDriverError);
  EXPECT_TRUE(g_serialError);
  EXPECT_TRUE(port_.IsOpen());
}

TEST_F(SerialPortTest, HangUpEndsTheSessionOnceWithoutSpinning) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  pty_.Write({0x55, 0xAA});
  // Receiving two bytes first proves the session is running, so the hang-up strikes a live reader.
  ASSERT_TRUE(owner_.RunUntil([&] { return owner_.bytes.size() == 2; }, 5000));
  pty_.HangUp();
  ASSERT_TRUE(owner_.RunUntil([&] { return !owner_.failures.empty(); }, 5000));
  EXPECT_EQ(owner_.failures[0], SerialFailure::kHangUp);
  EXPECT_TRUE(g_serialError);
  EXPECT_FALSE(port_.IsOpen());
  // A predicate that never holds keeps the loop serving tasks for the full 200 ms. A reader
  // spinning on the dead descriptor would show up as more failures or a filling queue.
  owner_.RunUntil([] { return false; }, 200);  // nothing more comes
  EXPECT_EQ(owner_.failures.size(), 1u);
  EXPECT_EQ(owner_.Pending(), 0u);
  port_.ClosePort();
}

TEST_F(SerialPortTest, CloseDrainsEverythingQueued) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 1000000, 'N', 8, 1, kMask));
  Bytes big(200 * 1024);
  // The shift adds one every 512 bytes, so the pattern does not simply repeat every 256: i = 0
  // gives 0 while i = 512 gives 15872 + 1, which is 1 in a byte. Lost or swapped blocks then show.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  Bytes got;
  // The peer has to read while the port closes, or the queue could not drain. The thread alone
  // touches got until join.
  std::thread reader([&] { got = pty_.Read(big.size(), 20000); });
  ASSERT_TRUE(port_.SendBytes(big.data(), big.size()));  // far more than the terminal buffers
  port_.ClosePort();
  reader.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

// A slow line whose peer reads nothing: after an abort the close gives up on the queue within a bound, and
// what did reach the peer is an unbroken prefix of what was sent.
TEST_F(SerialPortTest, AbortCutsTheDrainShortOnASlowLine) {
  // At ten bits a byte, 1200 baud carries 120 bytes a second, so 204800 bytes would need about 28
  // minutes on a real line.
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 1200, 'N', 8, 1, kMask));
  Bytes big(200 * 1024);  // far more than the terminal buffers: most of it stays queued
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  ASSERT_TRUE(port_.SendBytes(big.data(), big.size()));
  const auto start = std::chrono::steady_clock::now();
  port_.AbortPort();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 2000) << "a plain close would wait up to 5 s for this queue";
  EXPECT_FALSE(port_.IsOpen());
  const Bytes got = pty_.Read(big.size(), 500);
  // Fewer bytes than were sent proves the queue was cut. It also keeps the three-iterator
  // std::equal below inside big.
  ASSERT_LT(got.size(), big.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 1200, 'N', 8, 1, kMask)) << "the port is free again at once";
}

TEST_F(SerialPortTest, BytesOfAClosedSessionAreDropped) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  const auto first = port_.Generation();
  pty_.Write({1, 2, 3});
  // Wait until the reader has queued them for the owner, then close before they are handed over.
  for (int i = 0; i < 500 && owner_.Pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(owner_.Pending(), 0u);
  port_.ClosePort();
  // The queued tasks do run here; each has to notice that its session is over and deliver nothing.
  owner_.RunPending();
  EXPECT_TRUE(owner_.bytes.empty());

  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  // A reopened port gets a higher generation, which tells its bytes from those of the first
  // session.
  EXPECT_GT(port_.Generation(), first);
  pty_.Write({4, 5});
  ASSERT_TRUE(owner_.RunUntil([&] { return owner_.bytes.size() == 2; }, 5000));
  EXPECT_EQ(owner_.bytes, (Bytes{4, 5}));
}

TEST_F(SerialPortTest, NestedEventLoopInTheHandlerDoesNotReenterIt) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  int depth = 0, maxDepth = 0;
  bool nested = false;
  owner_.onMessage = [&](unsigned msg, unsigned, unsigned) {
    if (msg != WM_SERIAL_RX_BYTE) return;
    ++depth;
    maxDepth = std::max(maxDepth, depth);
    // Only the first byte starts the nested loop; the later ones pass straight through.
    if (!nested) {
      nested = true;
      // A modal box runs the event loop here while more bytes arrive.
      pty_.Write({0x20, 0x21, 0x22});
      for (int i = 0; i < 50; ++i) {
        // About 100 ms of nested serving, long enough for the three new bytes to be posted. Their
        // tasks run inside this call but have to hold the bytes back until the outer handler
        // returns, or depth would reach 2.
        owner_.RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    --depth;
  };
  pty_.Write({0x10});
  ASSERT_TRUE(owner_.RunUntil([&] { return owner_.bytes.size() == 4; }, 5000));
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(owner_.bytes, (Bytes{0x10, 0x20, 0x21, 0x22}));
}

TEST_F(SerialPortTest, CloseFromInsideTheHandlerNeitherDeadlocksNorDeliversMore) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  owner_.onMessage = [&](unsigned msg, unsigned, unsigned) {
    // The port is closed while its own delivery is still on the call stack, so ClosePort must not
    // wait for that delivery to end.
    if (msg == WM_SERIAL_RX_BYTE) port_.ClosePort();
  };
  pty_.Write({7, 8, 9, 10});
  ASSERT_TRUE(owner_.RunUntil([&] { return !owner_.bytes.empty(); }, 5000));
  owner_.RunUntil([] { return false; }, 100);
  // The owner records a byte before it calls onMessage, so 7 is kept although its handler closed
  // the port; 8, 9 and 10 are dropped.
  EXPECT_EQ(owner_.bytes, (Bytes{7}));
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortTest, EventCharacterAlsoRaisesTheFlagMessage) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  pty_.Write({'a', 'q', 'b'});
  ASSERT_TRUE(owner_.RunUntil([&] { return owner_.bytes.size() == 3; }, 5000));
  EXPECT_EQ(owner_.bytes, (Bytes{'a', 'q', 'b'}));
  // One of the three bytes counts as the event character. It raises the flag once and is still
  // delivered as an ordinary byte.
  EXPECT_EQ(owner_.rxFlags, 1);
}

TEST_F(SerialPortTest, TextGoesOutAsUtf8Whole) {
  ASSERT_TRUE(port_.OpenPort(&owner_, kPort, 115200, 'N', 8, 1, kMask));
  // The length counts wide characters, not bytes: three characters become 1 + 3 + 3 = 7 bytes of
  // UTF-8.
  ASSERT_TRUE(port_.SendText(L"A中文", 3));
  EXPECT_EQ(pty_.Read(7, 5000), (Bytes{'A', 0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}));
}

}  // namespace
