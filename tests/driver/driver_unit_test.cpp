// White-box tests of the frame layer, the reply receiver's time limits (on a virtual clock), the option parser
// and the port object.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <deque>

#include "driver/driver_state.h"
#include "driver/options.h"
#include "driver/setup_dialog.h"
#include "driver/target_commands.h"
#include "driver/target_frame.h"
#include "driver/target_link.h"
#include "driver/target_port.h"
#include "platform/virtual_clock.h"
#include "tests/sim/target/sim_target.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tgt::FrameReceiver;
using Status = FrameReceiver::Status;

// Stops at the first status other than kMore. The fed count includes the byte that caused it: AA
// FF FF followed by more bytes ends at index 2 and gives 3.
Status FeedAll(FrameReceiver& rx, const Bytes& bytes, std::size_t* fedCount = nullptr) {
  Status st = Status::kMore;
  std::size_t i = 0;
  for (; i < bytes.size(); ++i) {
    st = rx.Feed(bytes[i]);
    if (st != Status::kMore) break;
  }
  if (fedCount != nullptr) *fedCount = i + (i < bytes.size() ? 1 : 0);
  return st;
}

// 0x3C differs from the header byte 0xAA, so the receiver has to skip these bytes while it looks
// for a frame.
Bytes Stray(std::size_t n) { return Bytes(n, 0x3C); }
Bytes Join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Header AA, a big-endian length of 2 that covers 80 00, then the check: the XOR of everything
// between header and check, 00^02^80^00 = 82.
const Bytes kAck = {0xAA, 0x00, 0x02, 0x80, 0x00, 0x82};

TEST(FrameReceiver, Table) {
  struct Row {
    const char* what;
    Bytes input;
    Status expect;
  };
  // The limits are tested from both sides: 20 stray bytes pass and 21 do not. Length 0x3FC makes a
  // frame of 3 + 1020 + 1 = 1024 bytes. Its check should be 03^FC = FF but is 00, so kBadCheck
  // proves that the frame was read to its end instead of being refused for its length.
  const Row rows[] = {
      {"acknowledgement", kAck, Status::kComplete},
      {"repeated header", {0xAA, 0xAA, 0x00, 0x02, 0x80, 0x00, 0x82}, Status::kComplete},
      {"20 stray bytes", Join(Stray(20), kAck), Status::kComplete},
      {"21 stray bytes", Join(Stray(21), kAck), Status::kTooManyStray},
      {"wrong check", {0xAA, 0x00, 0x02, 0x80, 0x00, 0x83}, Status::kBadCheck},
      {"largest frame that fits", Join({0xAA, 0x03, 0xFC}, Bytes(0x3FD, 0x00)), Status::kBadCheck},
      {"length over the buffer", {0xAA, 0x03, 0xFD}, Status::kTooLong},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::uint8_t buf[tgt::kReplyBufferSize];
    FrameReceiver rx(buf);
    EXPECT_EQ(FeedAll(rx, r.input), r.expect);
  }
}

TEST(FrameReceiver, RefusesAnOversizedLengthBeforeAnyBodyByte) {
  // Eight spare bytes follow the receive buffer, and the first is marked 0x77, so a write just
  // past the end shows up in the test instead of damaging the stack.
  std::uint8_t buf[tgt::kReplyBufferSize + 8];
  buf[tgt::kReplyBufferSize] = 0x77;
  FrameReceiver rx(buf);
  std::size_t fed = 0;
  EXPECT_EQ(FeedAll(rx, Join({0xAA, 0xFF, 0xFF}, Bytes(2000, 0x11)), &fed), Status::kTooLong);
  // The refusal comes with the low length byte, before any of the 2000 body bytes is taken.
  EXPECT_EQ(fed, 3u);
  EXPECT_EQ(buf[tgt::kReplyBufferSize], 0x77);
}

TEST(Frames, RequestForms) {
  // Requests start with 55 and use the same length and check rules as replies: length 1 covers
  // only the code, and 00^01^09 = 08.
  EXPECT_EQ(tgt::BuildRequest(0x09, nullptr, 0), (Bytes{0x55, 0x00, 0x01, 0x09, 0x08}));
  const Bytes p = {0x12, 0x34, 0x00, 0x10};
  EXPECT_EQ(tgt::BuildRequest(0x14, p.data(), p.size()), (Bytes{0x55, 0x00, 0x05, 0x14, 0x12, 0x34, 0x00, 0x10, 0x27}));
  const Bytes big(400, 0);
  // A payload of 400 bytes is cut to 295. The other 5 are the header, two length bytes, the code
  // and the check.
  EXPECT_EQ(tgt::BuildRequest(0x01, big.data(), big.size()).size(), 295u + 5u);
}

TEST(Frames, DataRepliesCarryExactlyTheCountAsked) {
  // 89 aH aL n data, for 2 bytes at 0x0456.
  const Bytes ok = {0xAA, 0x00, 0x06, 0x89, 0x04, 0x56, 0x02, 0x11, 0x22, 0x00};
  // The reply carries only the low 16 bits of the address, so 0x01000456 matches 04 56. The final
  // 00 is not the right check (that would be EC): the parser leaves the check to the receiver.
  const std::uint8_t* d = tgt::ParseDataReply(ok.data(), ok.size(), 0x89, tgt::DataForm::kXData, 0x01000456, 2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0], 0x11);
  EXPECT_EQ(d[1], 0x22);
  // Each of these three calls changes one argument of the good call: the count, the address, then
  // the reply code.
  EXPECT_EQ(tgt::ParseDataReply(ok.data(), ok.size(), 0x89, tgt::DataForm::kXData, 0x01000456, 3), nullptr);
  EXPECT_EQ(tgt::ParseDataReply(ok.data(), ok.size(), 0x89, tgt::DataForm::kXData, 0x01000457, 2), nullptr);
  EXPECT_EQ(tgt::ParseDataReply(ok.data(), ok.size(), 0x88, tgt::DataForm::kXData, 0x01000456, 2), nullptr);
  // A reply whose count field claims fewer bytes than it carries.
  const Bytes longer = {0xAA, 0x00, 0x07, 0x89, 0x04, 0x56, 0x02, 0x11, 0x22, 0x33, 0x00};
  EXPECT_EQ(tgt::ParseDataReply(longer.data(), longer.size(), 0x89, tgt::DataForm::kXData, 0x0456, 2), nullptr);
  // The temporary vector lives until the end of the full expression, which is enough here because
  // the result is a number. ParseDataReply returns a pointer into the reply, so its input needs a
  // named variable.
  EXPECT_EQ(tgt::ParsePcReply(Bytes{0xAA, 0x00, 0x03, 0x86, 0x12, 0x34, 0x00}.data(), 7), 0x1234);
  EXPECT_EQ(tgt::ParseAck(Bytes{0xAA, 0x00, 0x02, 0x80, 0x01, 0x83}.data(), 6), 1);
  EXPECT_EQ(tgt::ParseRunState(Bytes{0xAA, 0x00, 0x02, 0x81, 0x00, 0x83}.data(), 6), 0);
  // A reply with a code other than 81 gives 1, even though its data byte is 00.
  EXPECT_EQ(tgt::ParseRunState(Bytes{0xAA, 0x00, 0x02, 0x80, 0x00, 0x82}.data(), 6), 1);
}

// A byte source on a virtual clock: a byte is there once its time has come; an empty read waits 1 ms.
struct TimedSource {
  // Shared with the receiver under test. Only an empty read moves the time on, so long waits cost
  // no real time.
  platform::VirtualClock& clock;
  std::deque<std::pair<std::uint64_t, std::uint8_t>> bytes;
  bool failed = false;
  std::size_t Read(std::uint8_t* b, std::size_t) {
    // Only the front entry is looked at, so the bytes must be queued in order of their times.
    if (!bytes.empty() && bytes.front().first <= clock.NowMs()) {
      *b = bytes.front().second;
      bytes.pop_front();
      return 1;
    }
    clock.AdvanceBy(1);
    return 0;
  }
  bool Failed() const { return failed; }
};

tgt::RecvStatus ReceiveWithGap(std::uint64_t gapMs, bool handshakeDone) {
  platform::VirtualClock clock;
  TimedSource src{clock, {}};
  // The acknowledgement with a pause before its last byte.
  for (std::size_t i = 0; i + 1 < kAck.size(); ++i) src.bytes.emplace_back(0, kAck[i]);
  // The other five bytes are due at time 0, so gapMs is the whole silence the receiver sees.
  src.bytes.emplace_back(gapMs, kAck.back());
  std::uint8_t buf[tgt::kReplyBufferSize];
  std::size_t size = 0;
  return tgt::ReceiveFrameFrom(src, clock, buf, size, handshakeDone);
}

TEST(ReplyReceiver, SilenceLimitAfterTheHandshake) {
  // The limit is inclusive: a byte after exactly 5000 ms still counts, one due at 5001 ms comes
  // too late.
  EXPECT_EQ(ReceiveWithGap(5000, true), tgt::RecvStatus::kOk);
  EXPECT_EQ(ReceiveWithGap(5001, true), tgt::RecvStatus::kSilence);
}

TEST(ReplyReceiver, BeforeTheHandshakeTheWaitEndsQuietly) {
  EXPECT_EQ(ReceiveWithGap(1500, false), tgt::RecvStatus::kOk);
  // Running out of time here gives kNoReply, not kSilence, so a caller can tell a target that has
  // not answered yet from one that fell silent.
  EXPECT_EQ(ReceiveWithGap(30000, false), tgt::RecvStatus::kNoReply);
}

TEST(ReplyReceiver, SilenceCountsFromTheLastByte) {
  platform::VirtualClock clock;
  TimedSource src{clock, {}};
  // The last byte comes at 20 s, far over the 5 s limit in total, but no single gap exceeds 4 s. A
  // limit counted from the start of the frame would fail here.
  for (std::size_t i = 0; i < kAck.size(); ++i) src.bytes.emplace_back(i * 4000, kAck[i]);  // 4 s apart
  std::uint8_t buf[tgt::kReplyBufferSize];
  std::size_t size = 0;
  EXPECT_EQ(tgt::ReceiveFrameFrom(src, clock, buf, size, true), tgt::RecvStatus::kOk);
  EXPECT_EQ(size, 6u);
}

TEST(ReplyReceiver, FailedDeviceEndsTheWait) {
  platform::VirtualClock clock;
  TimedSource src{clock, {}};
  src.failed = true;
  std::uint8_t buf[tgt::kReplyBufferSize];
  std::size_t size = 0;
  EXPECT_EQ(tgt::ReceiveFrameFrom(src, clock, buf, size, true), tgt::RecvStatus::kPortFailed);
  // The wait must end because of the failure, long before the 5000 ms silence limit could end it.
  EXPECT_LT(clock.NowMs(), 10u);
}

TEST(Options, Parse) {
  struct Row {
    const char* text;
    int port;
    int baud;
    std::uint32_t options;
  };
  // A missing or unusable value keeps its default: port 1, baud 1200, options 0x700. Values are
  // decimal, so 1799 is 0x707, and -1 wraps to 0xFFFFFFFF. Unknown letters are skipped, and the
  // letters are case-sensitive.
  const Row rows[] = {
      {"-S3 -B115200 -O1799", 3, 115200, 0x707},
      {"", 1, 1200, 0x700},
      {"-X5 -S4", 4, 1200, 0x700},
      {"-S 12", 12, 1200, 0x700},         // "%d" skips blanks
      {"-S", 1, 1200, 0x700},
      {"-Sx -B", 1, 1200, 0x700},
      {"-S99999999999 -B9600", 1, 9600, 0x700},  // out of range: ignored
      {"-O-1", 1, 1200, 0xFFFFFFFFu},
      {"--S5", 5, 1200, 0x700},
      {"-s5", 1, 1200, 0x700},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const tgt::DriverOptions o = tgt::ParseOptions(r.text, std::strlen(r.text) + 1);
    EXPECT_EQ(o.port, r.port);
    EXPECT_EQ(o.baud, r.baud);
    EXPECT_EQ(o.options, r.options);
  }
  // Only the field is read, even without a terminator.
  const char field[4] = {'-', 'S', '7', '7'};
  // With length 3 the parser sees "-S7" and must give 7; reading one byte further would give 77.
  EXPECT_EQ(tgt::ParseOptions(field, 3).port, 7);
  EXPECT_EQ(tgt::FormatOptions(4, 57600, 0x707), "-S4 -B57600 -O1799");
}

TEST(SetupDialog, BaudEntries) {
  EXPECT_EQ(tgt::SetupBaudOfEntry(0), 9600);
  EXPECT_EQ(tgt::SetupBaudOfEntry(7), 921600);
  // Entry 8 has no baud rate and gives 0. In the other direction, a rate that is not listed gives
  // the default entry.
  EXPECT_EQ(tgt::SetupBaudOfEntry(8), 0);
  EXPECT_EQ(tgt::SetupEntryOfBaud(115200), 4);
  EXPECT_EQ(tgt::SetupEntryOfBaud(1200), tgt::kSetupDefaultBaudEntry);
}

TEST(TargetPort, OpenResults) {
  tgt::TargetPort port;
  EXPECT_EQ(port.Open("", 1200, 0, 8), tgt::TargetPort::kErrNoName);
  // A failed open returns the system's errno value, while an empty name has a code of its own.
  EXPECT_EQ(port.Open("/dev/does-not-exist-tgtlink", 1200, 0, 8), ENOENT);
  EXPECT_FALSE(port.IsRunning());
}

TEST(TargetPort, WriteOfNothingWritesNothingAndReadWaitsOnlyItsPatience) {
  sim::SimTarget target;
  tgt::TargetPort port;
  ASSERT_EQ(port.Open(target.SlavePath(), 921600, 0, 8), 0);
  EXPECT_EQ(port.Open(target.SlavePath(), 1200, 0, 8), 0) << "already running: unchanged";
  const std::uint8_t b = 0x55;
  EXPECT_EQ(port.Write(&b, 0), 0);
  std::uint8_t in[4];
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(port.Read(in, 4), 0u);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound proves that an empty read waits for data instead of returning at once. The
  // upper one is loose so that a busy machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(50));
  EXPECT_LT(waited, std::chrono::seconds(2));
  // A request goes out and its reply comes back through the ring.
  const Bytes req = tgt::BuildRequest(0xDD, nullptr, 0);
  EXPECT_EQ(port.Write(req.data(), req.size()), 5);
  Bytes reply(6);
  EXPECT_EQ(port.Read(reply.data(), 6), 6u);
  EXPECT_EQ(reply, kAck);
  port.Close();
  EXPECT_FALSE(port.IsRunning());
  EXPECT_EQ(port.Write(req.data(), req.size()), 0);
  EXPECT_TRUE(target.Problems().empty());
}

}  // namespace

namespace {

// A stop request that arrives after the go decided to run but before its start command is sent must keep the
// target halted: the start is not sent at all.
TEST(RunControl, StopRequestedBeforeTheStartKeepsTheTargetHalted) {
  sim::SimTarget target;
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/tgtlink-unit-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("FLASHDESK_HOME", dir, 1);
  {
    // Maps COM5 to the simulator's terminal. The file must be closed, and so flushed to disk,
    // before ConnectTarget looks up the port.
    std::FILE* f = std::fopen((std::string(dir) + "/com_ports.map").c_str(), "w");
    std::fprintf(f, "COM5=%s\n", target.SlavePath().c_str());
    std::fclose(f);
  }
  tgt::g_portNumber.store(5);
  ASSERT_EQ(tgt::ConnectTarget(), 0);
  // Drops the requests made while connecting, so the check for code 0x04 below sees only what the
  // go sent.
  target.ClearRequests();
  // Both flags are set before the thread starts, which fixes the order under test: the run is
  // decided and the stop is already waiting when GoCmd begins.
  tgt::g_targetRunning.store(true);
  tgt::g_stopRequested.store(true);
  std::atomic<bool> done{false};
  // GoCmd polls while the target runs, so it gets its own thread. The loop below gives it about 2
  // s (200 x 10 ms), and a failure is reported instead of hanging the test.
  std::thread go([&] {
    tgt::GoCmd();
    done.store(true);
  });
  for (int i = 0; i < 200 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done.load()) << "the go ran the target";
  tgt::g_targetRunning.store(false);  // ends the polling of a go that did start
  go.join();
  EXPECT_TRUE(target.RequestsWithCode(0x04).empty());
  EXPECT_FALSE(target.Running());
  // These flags are globals shared by the whole test program, so they are put back for the tests
  // that follow.
  tgt::g_stopRequested.store(false);
  tgt::g_targetRunning.store(false);
  tgt::DisconnectTarget();
  std::filesystem::remove_all(dir);
}

}  // namespace
