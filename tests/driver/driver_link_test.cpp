// The library's boundary and the target link, end to end: exports, connect and handshake speeds, request
// frames to the byte, and the reply receiver's limits against a target that misbehaves.
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "tests/driver/driver_fixture.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// Compares the library's dynamic symbol table with the expected set in both directions, so a
// helper that becomes visible by accident fails the test just as a missing export does. It needs
// nm on the search path.
TEST(DriverExports, ExactlyTheTwelveDriverFunctions) {
  const std::string cmd = std::string("nm -D --defined-only ") + TGTLINK_PATH;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char addr[64], type[8], name[400];
    // The widths leave room for the terminator in each array. Lines without all three fields are
    // ignored.
    if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
  }
  // Checks that nm itself succeeded, so a failed run is not mistaken for an empty export list.
  ASSERT_EQ(pclose(p), 0);
  const std::set<std::string> expected = {"AG_Init",   "AG_MemAcc",  "AG_RegAcc",    "AG_AllReg",
                                          "AG_MemAtt", "AG_BpInfo",  "AG_BreakFunc", "AG_GoStep",
                                          "AG_Serial", "AG_HistFunc", "DllUv3Daz",   "EnumUv351"};
  EXPECT_EQ(names, expected);
}

// Calls the host's Connect directly, because the fixture's version clears the requests and
// commands that are examined here.
TEST_F(DriverTest, ConnectHandshakesAt1200ThenRunsAt921600WhateverTheOptionsSay) {
  ASSERT_EQ(h_.Connect("-S7 -B115200 -O1792"), 0);
  std::vector<uint8_t> buf(4);
  ASSERT_EQ(h_.Read(0x01000000, buf), AG_MEM_OK);
  const auto reqs = sim_.Requests();
  ASSERT_GE(reqs.size(), 2u);
  // A frame is 0x55, a two-byte length, the code with its data, and the check. The length counts
  // code and data: 1 for a bare 0xDD, and the check is 0x00 ^ 0x01 ^ 0xDD = 0xDC.
  EXPECT_EQ(reqs[0].raw, (Bytes{0x55, 0x00, 0x01, 0xDD, 0xDC}));
  EXPECT_EQ(reqs[0].speed, 1200);
  for (std::size_t i = 1; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].speed, 921600) << "request " << i;
  // The connect hands over the register view and asks the host to show the code at the PC.
  EXPECT_NE(h_.regView, nullptr);
  EXPECT_EQ(h_.Commands(), (std::vector<std::string>{"U $\n"}));
}

TEST_F(DriverTest, UninitialiseSendsTheExitOnceAndPostsTheSessionEnd) {
  Connect();
  h_.Disconnect();
  EXPECT_EQ(sim_.Requests().back().raw, (Bytes{0x55, 0x00, 0x01, 0xBB, 0xBA}));
  EXPECT_EQ(CountCode(0xBB), 1u);
  const auto posted = h_.Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].msg, kUserMessage);
  EXPECT_EQ(posted[0].code, static_cast<uintptr_t>(AGDI_MSG_END));
  // The port is closed: the session is over and memory access is refused.
  std::vector<uint8_t> buf(2);
  // A closed session answers "refused", which differs from the "read failed" that follows an
  // unsuccessful connect.
  EXPECT_EQ(h_.Read(0x01000000, buf), AG_MEM_REFUSED);
  EXPECT_EQ(CountCode(0xBB), 1u);
}

// Connects again without a disconnect in between; the read proves that the new link carries
// traffic.
TEST_F(DriverTest, SecondConnectClosesTheFirstPort) {
  Connect();
  ASSERT_EQ(h_.x.AG_Init(AG_INIT_CONNECT, 0), 0);
  std::vector<uint8_t> buf(2);
  EXPECT_EQ(h_.Read(0x01000010, buf), AG_MEM_OK);
}

TEST_F(DriverTest, ConnectFailsWhenThePortIsMissingAndLaterRepliesFailAtOnce) {
  EXPECT_EQ(h_.Connect("-S9"), 1);  // COM9 is not mapped
  std::vector<uint8_t> buf(8);
  const auto t0 = Clock::now();
  EXPECT_EQ(h_.Read(0x01000000, buf), AG_MEM_READ_FAILED);
  // The bound shows that the read fails at once and does not sit out a reply timeout on a port
  // that never opened.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
  EXPECT_TRUE(h_.Boxes().empty());
  EXPECT_TRUE(sim_.Requests().empty());
}

TEST_F(DriverTest, HandshakeNakFailsTheConnectWithoutABox) {
  // The fault hits a single handshake: the second connect below succeeds although the faults are
  // not cleared.
  sim_.Inject({sim::Fault::kNak, 0xDD});
  EXPECT_EQ(h_.Connect("-S7"), 1);
  EXPECT_TRUE(h_.Boxes().empty());
  sim_.ClearRequests();
  EXPECT_EQ(h_.x.AG_Init(AG_INIT_CONNECT, 0), 0);  // no failure state was left behind
}

TEST_F(DriverTest, SilentTargetEndsTheHandshakeWait) {
  sim_.Inject({sim::Fault::kSilence, 0xDD});
  const auto t0 = Clock::now();
  EXPECT_EQ(h_.Connect("-S7"), 1);
  // An upper bound on the handshake wait, so a silent target cannot hang the host.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
}

// Each request code's frame, byte for byte (check = XOR of all bytes after 0x55).
TEST_F(DriverTest, RequestFramesToTheByte) {
  Connect();
  // One action can send several requests, so code picks out the one whose frame is compared. The
  // go-till action, for example, serves four rows: set breakpoint, go, poll and clear.
  struct Row {
    const char* what;
    std::function<void()> act;
    uint8_t code;
    Bytes frame;
  };
  // Shared by reference among the actions below. Reads resize it first, since its size becomes the
  // requested byte count.
  std::vector<uint8_t> buf(16);
  AgdiRegValue v{};
  // The top address byte selects the space and the rest is the offset: 0x01000456 is XDATA 0x0456.
  // Code and XDATA frames carry a two-byte address, the internal spaces one byte. Within space
  // 0xF0, offset 0x10 goes out as a data read (0x0B) and 0x90 as an SFR read (0x0A). The code read
  // has length 5: the code, two address bytes and two count bytes.
  const std::vector<Row> rows = {
      {"code read", [&] { buf.resize(16); h_.Read(0x00001234, buf, AG_MEM_READ_CODE); }, 0x14,
       {0x55, 0x00, 0x05, 0x14, 0x12, 0x34, 0x00, 0x10, 0x27}},
      {"xdata read", [&] { buf.resize(8); h_.Read(0x01000456, buf); }, 0x0C,
       {0x55, 0x00, 0x04, 0x0C, 0x04, 0x56, 0x08, 0x52}},
      {"data read", [&] { buf.resize(4); h_.Read(0xF0000010, buf); }, 0x0B, {0x55, 0x00, 0x03, 0x0B, 0x10, 0x04, 0x1C}},
      {"sfr read", [&] { buf.resize(2); h_.Read(0xF0000090, buf); }, 0x0A, {0x55, 0x00, 0x03, 0x0A, 0x90, 0x02, 0x9B}},
      {"idata read", [&] { buf.resize(3); h_.Read(0xF30000A0, buf); }, 0x0B, {0x55, 0x00, 0x03, 0x0B, 0xA0, 0x03, 0xAB}},
      {"code write", [&] { h_.Write(0x00000200, {1, 2}); }, 0x01,
       {0x55, 0x00, 0x07, 0x01, 0x02, 0x00, 0x00, 0x02, 0x01, 0x02, 0x05}},
      {"xdata write", [&] { h_.Write(0x01000300, {0xAB}); }, 0x10, {0x55, 0x00, 0x05, 0x10, 0x03, 0x00, 0x01, 0xAB, 0xBC}},
      {"data write", [&] { h_.Write(0xF0000030, {0x11, 0x22}); }, 0x0F,
       {0x55, 0x00, 0x05, 0x0F, 0x30, 0x02, 0x11, 0x22, 0x0B}},
      {"sfr write", [&] { h_.Write(0xF00000A8, {0x81}); }, 0x0E, {0x55, 0x00, 0x04, 0x0E, 0xA8, 0x01, 0x81, 0x22}},
      {"idata write", [&] { h_.Write(0xF30000C0, {0x33}); }, 0x0F, {0x55, 0x00, 0x04, 0x0F, 0xC0, 0x01, 0x33, 0xF9}},
      {"get pc", [&] { h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_PC, &v); }, 0x09, {0x55, 0x00, 0x01, 0x09, 0x08}},
      {"sfr byte (acc)", [&] { h_.x.AG_RegAcc(AG_REG_READ, AG_REGID_ACC, &v); }, 0x0A,
       {0x55, 0x00, 0x03, 0x0A, 0xE0, 0x01, 0xE8}},
      {"set pc",
       [&] {
         // Set inside the action because the register reads in the rows before it write to the
         // same variable. Only the low 16 bits, 0x0123, appear in the frame.
         v.u32 = 0xFF000123;
         h_.x.AG_RegAcc(AG_REG_WRITE, AG_REGID_PC, &v);
       },
       0x0D, {0x55, 0x00, 0x03, 0x0D, 0x01, 0x23, 0x2C}},
      {"step", [&] { h_.x.AG_GoStep(AG_GOSTEP_STEP, 1, nullptr); }, 0x03, {0x55, 0x00, 0x01, 0x03, 0x02}},
      {"reset", [&] { h_.x.AG_Init(AG_INIT_RESET, 0); }, 0x06, {0x55, 0x00, 0x01, 0x06, 0x07}},
      {"go", [&] { auto a = Addr(0xFF000100); h_.x.AG_GoStep(AG_GOSTEP_GO_TILL, 0, &a); }, 0x04,
       {0x55, 0x00, 0x01, 0x04, 0x05}},
      {"run-state poll", [&] { auto a = Addr(0xFF000100); h_.x.AG_GoStep(AG_GOSTEP_GO_TILL, 0, &a); }, 0x11,
       {0x55, 0x00, 0x01, 0x11, 0x10}},
      {"set breakpoint", [&] { auto a = Addr(0xFF000100); h_.x.AG_GoStep(AG_GOSTEP_GO_TILL, 0, &a); }, 0x07,
       {0x55, 0x00, 0x04, 0x07, 0x01, 0x01, 0x00, 0x03}},
      {"clear breakpoint", [&] { auto a = Addr(0xFF000100); h_.x.AG_GoStep(AG_GOSTEP_GO_TILL, 0, &a); }, 0x08,
       {0x55, 0x00, 0x04, 0x08, 0x01, 0x01, 0x00, 0x0C}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Puts the target back to a known PC; the set-pc row, for one, would otherwise leave it at
    // 0x0123 for the rows that follow.
    sim_.SetPc(0);
    sim_.ClearRequests();
    r.act();
    const auto reqs = sim_.RequestsWithCode(r.code);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.front().raw, r.frame);
  }
  // Space 0xF0 from offset 0x7F is spmax, asked with the SFR read command.
  sim_.ClearRequests();
  h_.x.AG_GoStep(AG_GOSTEP_STEP, 1, nullptr);  // invalidates the registers, so they are read again
  bool sawSpMax = false;
  for (const auto& r : sim_.RequestsWithCode(0x0A))
    sawSpMax |= r.raw == Bytes{0x55, 0x00, 0x03, 0x0A, 0x7F, 0x01, 0x77};
  EXPECT_TRUE(sawSpMax);
}

// One misbehaviour and its outcome. The numbers in the fault are the request code it applies to
// and, for some kinds, an amount: stray bytes or milliseconds of delay.
struct FaultRow {
  const char* what;
  sim::FaultSpec fault;
  uint32_t expect;  // AG_MemAcc result of an XDATA read
  bool box;         // the communication-failure box
};

class ReplyFaults : public ::testing::TestWithParam<FaultRow> {};

// Builds its own home, target and host instead of using DriverTest, since the parameter comes from
// a separate fixture class. Each row therefore starts with a fresh library and no failure state.
TEST_P(ReplyFaults, XDataReadAgainstAMisbehavingTarget) {
  const FaultRow& row = GetParam();
  TempHome home;
  sim::SimTarget target;
  home.MapPort(7, target.SlavePath());
  DriverHost h;
  ASSERT_EQ(h.Connect("-S7"), 0);
  target.SetXData(0x0040, {1, 2, 3, 4, 5, 6, 7, 8});
  target.Inject(row.fault);
  // The 0xEE fill reveals a partial copy: after a failed read all eight bytes must still hold it.
  std::vector<uint8_t> buf(8, 0xEE);
  uint32_t access = 0;
  EXPECT_EQ(h.Read(0x01000040, buf, AG_MEM_READ, &access), row.expect);
  if (row.expect == AG_MEM_OK) {
    EXPECT_EQ(buf, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  } else {
    // The reported address keeps the offset 0x40 but carries 0xFF on top, not the XDATA space that
    // was asked for.
    EXPECT_EQ(access, 0xFF000040u);
    EXPECT_EQ(buf, Bytes(8, 0xEE)) << "nothing is copied from a refused reply";
  }
  const auto boxes = h.Boxes();
  if (row.box) {
    // An assertion, not an expectation, because the next lines index the first entry.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "*** AGDI-Error: Communication Fail!!! ***");
    EXPECT_EQ(h.Captions()[0], "Info");
    // The failure state stays for the session: later replies fail at once, without traffic; a new connect
    // starts afresh.
    target.ClearRequests();
    EXPECT_EQ(h.Read(0x01000040, buf), AG_MEM_READ_FAILED);
    EXPECT_TRUE(target.Requests().empty());
    // Needed before the reconnect, so that a remaining fault cannot spoil the fresh session.
    target.ClearFaults();
    EXPECT_EQ(h.x.AG_Init(AG_INIT_CONNECT, 0), 0);
    std::vector<uint8_t> again(8);
    EXPECT_EQ(h.Read(0x01000040, again), AG_MEM_OK);
    EXPECT_EQ(again, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // Still the one box from the first failure: neither the read refused at once nor the reconnect
    // adds another.
    EXPECT_EQ(h.Boxes().size(), 1u);
  } else {
    EXPECT_TRUE(boxes.empty());
    // Only that reply failed: the link goes on.
    std::vector<uint8_t> again(8);
    EXPECT_EQ(h.Read(0x01000040, again), AG_MEM_OK);
    EXPECT_EQ(again, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

// The rows fall into three groups. A reply that arrives but is wrong fails that one read without a
// box. Too much noise, an overlong frame or a reply that breaks off ends the session with a box.
// Small disturbances are absorbed: 20 stray bytes pass where 21 do not, and a reply 1.5 seconds
// late still counts.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyFaults,
    ::testing::Values(FaultRow{"wrong check", {sim::Fault::kBadCheck, 0x0C}, AG_MEM_READ_FAILED, false},
                      FaultRow{"wrong echo", {sim::Fault::kBadEcho, 0x0C}, AG_MEM_READ_FAILED, false},
                      FaultRow{"nak", {sim::Fault::kNak, 0x0C}, AG_MEM_READ_FAILED, false},
                      FaultRow{"one byte too many", {sim::Fault::kOversized, 0x0C}, AG_MEM_READ_FAILED, false},
                      FaultRow{"one byte too few", {sim::Fault::kShort, 0x0C}, AG_MEM_READ_FAILED, false},
                      FaultRow{"wrong reply code", {sim::Fault::kWrongCode, 0x0C}, AG_MEM_READ_FAILED, false},
                      FaultRow{"20 stray bytes", {sim::Fault::kStray, 0x0C, 20}, AG_MEM_OK, false},
                      FaultRow{"21 stray bytes", {sim::Fault::kStray, 0x0C, 21}, AG_MEM_READ_FAILED, true},
                      FaultRow{"repeated header", {sim::Fault::kDoubleHeader, 0x0C}, AG_MEM_OK, false},
                      FaultRow{"late by 1.5 s", {sim::Fault::kLate, 0x0C, 1500}, AG_MEM_OK, false},
                      FaultRow{"frame too long", {sim::Fault::kTooLong, 0x0C}, AG_MEM_READ_FAILED, true},
                      FaultRow{"cut off, then silence", {sim::Fault::kTruncated, 0x0C}, AG_MEM_READ_FAILED,
                               true}),
    [](const ::testing::TestParamInfo<FaultRow>& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "late by
      // 1.5 s" becomes "late_by_1_5_s". The results must stay distinct. The cast matters because
      // isalnum is undefined for negative char values.
      std::string n = info.param.what;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Both threads read through the same host at once. Their ranges, 0 to 199 and 256 to 455, lie
// inside the 512 prepared bytes, so all 40 reads must succeed with the same contents.
TEST_F(DriverTest, TwoThreadsNeverInterleaveFrames) {
  Connect();
  sim_.SetXData(0, Bytes(512, 0x42));
  sim_.SetWireTiming(true);
  std::atomic<int> failures{0};
  auto reader = [&](uint32_t base) {
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> buf(200);
      // The buffer starts as zeros, so 0x42 throughout can only have come from a reply. Failures
      // are counted atomically and checked after both joins.
      if (h_.Read(base, buf) != AG_MEM_OK || buf != Bytes(200, 0x42)) ++failures;
    }
  };
  std::thread a(reader, 0x01000000), b(reader, 0x01000100);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Frames mixed on the wire would show up at the target as malformed, even if both reads happened
  // to recover.
  EXPECT_EQ(sim_.Malformed(), 0);
}

}  // namespace
}  // namespace host
