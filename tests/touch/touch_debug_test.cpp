// The touch debug command set against the simulated programmer's touch bridge.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "device/device_errors.h"
#include "device/touch_debug.h"
#include "tests/hid/hid_test_support.h"
#include "tests/sim/programmer/sim_touch.h"

namespace {

using hidtest::Plain;
using zk::TouchDebug;

// Joins both ends of the exchange: bridge sets what the simulated target answers, touch is the
// code under test, and the inherited programmer records requests and injects faults.
class TouchDebugTest : public hidtest::ProgrammerFixture {
 protected:
  // The base class must run first, as the bridge is attached to its programmer. The link is
  // expected closed when the object is found, so it is opened explicitly here.
  void SetUp() override {
    ProgrammerFixture::SetUp();
    bridge = std::make_unique<sim::SimTouchBridge>(*programmer);
    touch = zk::FindFirstTouchDebug();
    ASSERT_TRUE(touch);
    ASSERT_FALSE(touch->link->IsOpen());
    ASSERT_TRUE(touch->link->Open());
  }
  // A connected target with n channels.
  void Target(int n) {
    bridge->With([n](sim::TouchTarget& t) {
      // The second argument is the first channel number, so the channels count up from 3;
      // ChannelNumbersFillAtMostTheArray relies on it.
      t.Fill(n, 3);
      t.connected = true;
    });
    // Forgets earlier traffic, so the request checks of a test see only what follows this call.
    programmer->ClearRequests();
  }
  // (first, count) of every request of the command.
  std::vector<std::pair<int, int>> Batches(std::uint8_t command) {
    std::vector<std::pair<int, int>> out;
    // Byte 0 is the command, so a request 0x56, 30, 15 is listed as (30, 15).
    for (const auto& r : programmer->RequestsFor(command)) out.emplace_back(r.plain[1], r.plain[2]);
    return out;
  }
  std::unique_ptr<sim::SimTouchBridge> bridge;
  std::shared_ptr<TouchDebug> touch;
};

using BatchedRead = bool (TouchDebug::*)(std::uint16_t*, std::uint8_t);
// Ties a batched read to its command byte and to the target's field with the expected values, so
// one loop can test the three reads.
struct BatchKind {
  BatchedRead read;
  std::uint8_t command;
  std::vector<std::uint16_t> sim::TouchTarget::*values;
};
const BatchKind kBatchKinds[] = {
    {&TouchDebug::GetBaselineData, 0x56, &sim::TouchTarget::baselines},
    {&TouchDebug::GetRawData, 0x57, &sim::TouchTarget::raw},
    {&TouchDebug::GetThresholdData, 0x58, &sim::TouchTarget::thresholds},
};

TEST_F(TouchDebugTest, BatchedReadsSplitIntoThirtyChannelRequests) {
  const struct {
    int count;
    std::vector<std::pair<int, int>> batches;
  } kRows[] = {{24, {{0, 24}}}, {30, {{0, 30}}}, {45, {{0, 30}, {30, 15}}}, {61, {{0, 30}, {30, 30}, {60, 1}}}};
  for (const auto& kind : kBatchKinds) {
    for (const auto& row : kRows) {
      Target(row.count);
      // 0xEEEE marks elements that the read has not written.
      std::vector<std::uint16_t> got(row.count, 0xEEEE);
      // The shared pointer is dereferenced because it has no ->* operator, and the outer
      // parentheses are needed because a call binds tighter than .* does.
      ASSERT_TRUE(((*touch).*kind.read)(got.data(), std::uint8_t(row.count))) << row.count;
      EXPECT_EQ(got, bridge->Target().*kind.values) << int(kind.command) << " " << row.count;
      EXPECT_EQ(Batches(kind.command), row.batches) << int(kind.command) << " " << row.count;
    }
  }
}

TEST_F(TouchDebugTest, ShortBatchReplyStoresWhatCameAndTheNextBatchStillStartsThirtyOn) {
  Target(45);
  // The first reply brings 20 of the 30 values asked for, so elements 20 to 29 keep their marker.
  // The second request starts at 30 all the same, and its 15 values fit the limit.
  bridge->With([](sim::TouchTarget& t) { t.batchLimit = 20; });
  std::vector<std::uint16_t> got(45, 0xEEEE);
  ASSERT_TRUE(touch->GetBaselineData(got.data(), 45));
  const auto want = bridge->Target().baselines;
  for (int i = 0; i < 45; ++i) EXPECT_EQ(got[i], (i >= 20 && i < 30) ? 0xEEEE : want[i]) << i;
  EXPECT_EQ(Batches(0x56), (std::vector<std::pair<int, int>>{{0, 30}, {30, 15}}));
}

TEST_F(TouchDebugTest, CountZeroMakesNoExchange) {
  Target(0);
  std::uint16_t v = 7;
  EXPECT_TRUE(touch->GetRawData(&v, 0));
  // Success is reported without any traffic, and the output stays as it was.
  EXPECT_TRUE(programmer->Requests().empty());
  EXPECT_EQ(v, 7);
}

TEST_F(TouchDebugTest, BatchedReadStatuses) {
  // Statuses 1 and 24 throw with their code; another nonzero status ends with false and keeps the first batch.
  for (std::uint8_t status : {1, 24, 6}) {
    Target(45);
    bridge->With([status](sim::TouchTarget& t) {
      // The request for channels 0 to 29 succeeds; the one that starts at 30 gets the status.
      t.failBatchFrom = 30;
      t.failStatus = status;
    });
    std::vector<std::uint16_t> got(45, 0xEEEE);
    if (status == 6) {
      EXPECT_FALSE(touch->GetThresholdData(got.data(), 45));
    } else {
      try {
        touch->GetThresholdData(got.data(), 45);
        ADD_FAILURE() << "no exception for status " << int(status);
      } catch (const zk::CommandException& e) {
        EXPECT_EQ(e.code, status);
      }
    }
    const auto want = bridge->Target().thresholds;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 30, want.begin()));
    // The failed second batch has written nothing.
    EXPECT_EQ(got[30], 0xEEEE);
  }
}

TEST_F(TouchDebugTest, ThresholdWriteIsOneRequestOfAllValues) {
  Target(30);
  std::vector<std::uint16_t> values(30);
  // Gives 0x1234 to 0x1251. High and low bytes differ, so a swapped byte order would show: the
  // first value goes out as 0x34, 0x12.
  std::iota(values.begin(), values.end(), 0x1234);
  ASSERT_TRUE(touch->SetThresholdData(values));
  const auto req = programmer->RequestsFor(0x59);
  ASSERT_EQ(req.size(), 1u);
  std::vector<std::uint8_t> want = {0x59, 0x00, 30};
  for (auto v : values) {
    want.push_back(std::uint8_t(v));
    want.push_back(std::uint8_t(v >> 8));
  }
  // Three header bytes and 30 values of two bytes each.
  EXPECT_EQ(want.size(), 63u);
  EXPECT_EQ(req[0].plain, Plain(want));
  EXPECT_EQ(bridge->Target().thresholdWrites, std::vector<std::vector<std::uint16_t>>{values});

  // A 31st value is refused with code 11 before anything is sent, which is why the request count
  // below is still 1.
  values.push_back(1);
  try {
    touch->SetThresholdData(values);
    ADD_FAILURE() << "31 values were accepted";
  } catch (const zk::CommandException& e) {
    EXPECT_EQ(e.code, 11);
  }
  EXPECT_EQ(programmer->RequestsFor(0x59).size(), 1u);
}

TEST_F(TouchDebugTest, ConnectInvertsTheStatusRuleAndDisconnectDoesNot) {
  std::uint8_t result = 0;
  bridge->With([](sim::TouchTarget& t) { t.connectResult = 0x42; });
  ASSERT_TRUE(touch->Connect(result));
  EXPECT_EQ(result, 0x42);
  EXPECT_TRUE(programmer->WithState([](sim::ProgrammerState& s) { return s.powered; }));

  // For Connect, status 1 is the quiet failure that returns false and leaves result alone, while
  // status 6 throws. Disconnect below does the reverse with the same two statuses.
  result = 9;
  programmer->InjectStatus(0x50, 1);
  EXPECT_FALSE(touch->Connect(result));
  EXPECT_EQ(result, 9);
  programmer->InjectStatus(0x50, 6);
  try {
    touch->Connect(result);
    ADD_FAILURE();
  } catch (const zk::CommandException& e) {
    EXPECT_EQ(e.code, 6);
  }

  programmer->InjectStatus(0x51, 1);
  EXPECT_THROW(touch->Disconnect(), zk::CommandException);
  programmer->InjectStatus(0x51, 6);
  EXPECT_FALSE(touch->Disconnect());
  // The injected status served one reply only, so this call gets through and the target is
  // disconnected.
  EXPECT_TRUE(touch->Disconnect());
  EXPECT_FALSE(bridge->Target().connected);
}

TEST_F(TouchDebugTest, SingleValueReplies) {
  Target(24);
  bridge->With([](sim::TouchTarget& t) {
    // The highest and the lowest bit are set, so a reply cut to 32 bits or assembled in the wrong
    // order would not match.
    t.keys = 0x8000000000000001ull;
    t.refBaseline = 0x1234;
    t.refCurrent = 0xFEDC;
  });
  std::uint64_t keys = 0;
  ASSERT_TRUE(touch->GetKeysFlagSN(keys));
  EXPECT_EQ(keys, 0x8000000000000001ull);
  std::uint16_t a = 0, b = 0;
  ASSERT_TRUE(touch->GetRefChData(a, b));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0xFEDC);
  std::uint8_t count = 0, state = 0;
  ASSERT_TRUE(touch->GetChannelCount(count));
  EXPECT_EQ(count, 24);
  ASSERT_TRUE(touch->GetState(state));
  // Target marked the simulated target as connected.
  EXPECT_EQ(state, 1);
}

TEST_F(TouchDebugTest, ChannelNumbersFillAtMostTheArray) {
  Target(24);
  std::vector<std::uint8_t> ten(10, 0xEE);
  ASSERT_TRUE(touch->GetChannelNumber(24, ten));
  // The array's size limits what is stored, though the request still asks for all 24 numbers.
  EXPECT_EQ(ten, (std::vector<std::uint8_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(programmer->RequestsFor(0x5A).at(0).plain, Plain({0x5A, 24}));

  Target(64);  // the reply holds only 61 numbers after its count byte
  std::vector<std::uint8_t> all(64, 0xEE);
  ASSERT_TRUE(touch->GetChannelNumber(64, all));
  // The numbers start at 3, so the last one received, at index 60, is 63. Index 61 lies beyond the
  // reply and keeps its marker.
  EXPECT_EQ(all[60], 63);
  EXPECT_EQ(all[61], 0xEE);
}

// Every command once, for the tables below.
const struct {
  // The calls use local outputs, so the tests judge just the return value or the exception. Counts
  // of 4 match the Target(4) that the tests set up.
  std::uint8_t command;
  const char* name;
  std::function<bool(TouchDebug&)> call;
} kCommands[] = {
    {0x50, "ID_TD_Connect", [](TouchDebug& t) { std::uint8_t r = 0; return t.Connect(r); }},
    {0x51, "ID_TD_Disconnect", [](TouchDebug& t) { return t.Disconnect(); }},
    {0x52, "ID_TD_GetState", [](TouchDebug& t) { std::uint8_t s = 0; return t.GetState(s); }},
    {0x53, "ID_TD_GetChannelCount", [](TouchDebug& t) { std::uint8_t c = 0; return t.GetChannelCount(c); }},
    {0x54, "ID_TD_GetRefChData", [](TouchDebug& t) { std::uint16_t a, b; return t.GetRefChData(a, b); }},
    {0x55, "ID_TD_GetKeysFlagSN", [](TouchDebug& t) { std::uint64_t k; return t.GetKeysFlagSN(k); }},
    {0x56, "ID_TD_GetBaselineData", [](TouchDebug& t) { std::uint16_t v[4]; return t.GetBaselineData(v, 4); }},
    {0x57, "ID_TD_GetRawData", [](TouchDebug& t) { std::uint16_t v[4]; return t.GetRawData(v, 4); }},
    {0x58, "ID_TD_GetThresholdData", [](TouchDebug& t) { std::uint16_t v[4]; return t.GetThresholdData(v, 4); }},
    {0x59, "ID_TD_SetThresholdData", [](TouchDebug& t) { return t.SetThresholdData({1, 2, 3, 4}); }},
    {0x5A, "ID_TD_GetChannelNumber",
     [](TouchDebug& t) { std::vector<std::uint8_t> n(4); return t.GetChannelNumber(4, n); }},
};

TEST_F(TouchDebugTest, WrongEchoNamesTheCommand) {
  for (const auto& row : kCommands) {
    Target(4);
    programmer->InjectWrongEcho(row.command, 0x77);
    try {
      row.call(*touch);
      ADD_FAILURE() << row.name;
    } catch (const zk::CommandException&) {
      ADD_FAILURE() << row.name << ": a status exception";
    } catch (const zk::DeviceException& e) {
      EXPECT_EQ(e.code, 0);
      EXPECT_EQ(e.text, std::string("expected ") + row.name);
    }
  }
}

TEST_F(TouchDebugTest, StatusOneThrowsAndOtherStatusesGiveFalse) {
  for (const auto& row : kCommands) {
    if (row.command == 0x50) continue;  // Connect: its own rule
    Target(4);
    programmer->InjectStatus(row.command, 1);
    EXPECT_THROW(row.call(*touch), zk::CommandException) << row.name;
    programmer->InjectStatus(row.command, 7);
    EXPECT_FALSE(row.call(*touch)) << row.name;
    // A call without an injected status succeeds again, so neither failure leaves the link or the
    // object unusable.
    EXPECT_TRUE(row.call(*touch)) << row.name;
  }
}

TEST_F(TouchDebugTest, NoReplyIsAReadTimeout) {
  for (const auto& row : kCommands) {
    Target(4);
    programmer->InjectSilence(row.command);
    // Silence is an exception of its own type, not a false result.
    EXPECT_THROW(row.call(*touch), zk::ReadTimeoutException) << row.name;
  }
}

TEST_F(TouchDebugTest, ClosedLinkGivesFalseAndLeavesOutputsAlone) {
  Target(4);
  // Closed after Target has cleared the request list, so the final count of 0 shows that none of
  // the calls reached the programmer.
  touch->link->Close();
  for (const auto& row : kCommands) EXPECT_FALSE(row.call(*touch)) << row.name;
  std::uint16_t a = 5, b = 6;
  EXPECT_FALSE(touch->GetRefChData(a, b));
  // The sum of 5 and 6 stands for both outputs being unchanged.
  EXPECT_EQ(a + b, 11);
  EXPECT_EQ(programmer->Requests().size(), 0u);
}

TEST_F(TouchDebugTest, ObjectLetsGoOfTheLinkWithoutClosingIt) {
  // This copy keeps the link reachable after the object is gone; the one handle still open shows
  // that destroying the object did not close it.
  auto link = touch->link;
  touch.reset();
  EXPECT_TRUE(link->IsOpen());
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 1);
  bus().Unplug(*programmer);
  // With the device unplugged the search gives null rather than throwing.
  EXPECT_EQ(zk::FindFirstTouchDebug(), nullptr);
}

}  // namespace
