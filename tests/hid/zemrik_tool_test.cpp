// The programmer command set against the simulated programmer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <set>

#include "device/device_errors.h"
#include "device/hid_api_usb.h"
#include "device/zemrik_tool.h"
#include "tests/hid/hid_test_support.h"

namespace {

using hidtest::LangScope;
using hidtest::Plain;
using zk::Bytes;

// Drives the programmer commands against a simulated device and checks both ends: the result or
// exception the tool gives back, and the requests or state the simulator recorded. SetUp leaves an
// open tool and an empty request log, so a test reads only its own traffic. Silence, a wrong echo,
// a status or a short count is injected on the simulator before the call that has to meet it. Five
// tests walk the one table from LayoutRows, and two of them look rows up by name, so a new or
// renamed row has to fit those lookups too. Later tests chain commands into block transfers and a
// whole programming run.
class ToolTest : public hidtest::ProgrammerFixture {
 protected:
  void SetUp() override {
    ProgrammerFixture::SetUp();
    tool = zk::FindFirstZemrikTool();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->Open());
    // Open has already queried the version with command 0x00; dropping that traffic lets tests
    // count requests and take index 0 as their own first one.
    programmer->ClearRequests();
  }
  // Puts the simulator into the connected state directly. No ID_Connect is sent, so the request
  // log stays empty and the tool's own flash_size and unit sizes are not filled in; tests that
  // need those call Connect instead.
  void Connected() {
    programmer->WithState([](sim::ProgrammerState& s) {
      s.connected = true;
      s.unitSizeMode0 = 512;
      s.unitSizeMode1 = 128;
    });
  }
  std::shared_ptr<zk::ZEMRIKTool> tool;
};

// ---------------------------------------------------------------- finders and opening

TEST_F(ToolTest, FindersEnumerateAnewAndOpenNothing) {
  auto second = std::make_shared<sim::SimProgrammer>();
  second->serialNumber = L"20249999";
  bus().Plug(second);
  auto tools = zk::EnumerateZemrikTools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]->GetSerialNumber(), "20240001");
  EXPECT_EQ(tools[1]->GetSerialNumber(), "20249999");
  // The fixture's tool is open on the same programmer at this moment, yet the newly found one is
  // closed: every found tool has a link state of its own.
  EXPECT_FALSE(tools[0]->link->IsOpen());
  EXPECT_FALSE(tools[1]->link->IsOpen());
  EXPECT_EQ(bus().OpenHandleCount(*second), 0);

  // The fixture's tool goes first, so its link is closed before its programmer leaves the bus. The
  // finder then moves on to the second device, and gives null once the bus is empty.
  tool.reset();
  bus().Unplug(*programmer);
  EXPECT_EQ(zk::FindFirstZemrikTool()->GetSerialNumber(), "20249999");
  bus().Unplug(*second);
  EXPECT_EQ(zk::FindFirstZemrikTool(), nullptr);
}

TEST_F(ToolTest, OpenReadsTheVersionText) {
  EXPECT_EQ(tool->GetVersionText(), "1.0.3.0");
  EXPECT_TRUE(tool->link->IsOpen());
  // A tool built on a null link must answer with an empty serial number instead of dereferencing
  // the link.
  EXPECT_EQ(zk::ZEMRIKTool(nullptr).GetSerialNumber(), "");
}

TEST_F(ToolTest, OpenWithoutAVersionTextClosesTheLink) {
  struct Row {
    const char* name;
    std::function<void(sim::SimProgrammer&)> inject;
  };
  const Row rows[] = {
      {"length 0", [](sim::SimProgrammer& p) { p.WithState([](sim::ProgrammerState& s) { s.versionText = ""; }); }},
      {"wrong echo", [](sim::SimProgrammer& p) { p.InjectWrongEcho(0x00, 0x80); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fresh = zk::FindFirstZemrikTool();
    row.inject(*programmer);
    // The fixture's tool still holds a handle on this programmer, so the count is compared with
    // its value before the failed Open and not with zero.
    const int before = bus().OpenHandleCount(*programmer);
    EXPECT_FALSE(fresh->Open());
    EXPECT_FALSE(fresh->link->IsOpen());
    EXPECT_EQ(bus().OpenHandleCount(*programmer), before);
    EXPECT_EQ(fresh->GetVersionText(), "");
  }
}

// A timeout leaves Open as an exception, and the link stays open, unlike the empty version text
// above, where Open returns false and closes it. Code that catches the timeout has to close or
// destroy the tool itself.
TEST_F(ToolTest, OpenThatTimesOutLeavesTheLinkOpen) {
  auto fresh = zk::FindFirstZemrikTool();
  programmer->InjectSilence(0x00);
  EXPECT_THROW(fresh->Open(), zk::ReadTimeoutException);
  EXPECT_TRUE(fresh->link->IsOpen());
}

TEST_F(ToolTest, OpenFailsWhenTheDeviceDoesNotOpen) {
  auto fresh = zk::FindFirstZemrikTool();
  bus().FailOpen(*programmer, true);
  EXPECT_FALSE(fresh->Open());
  // SetUp emptied the log, so an empty log here shows that Open gave up before sending the version
  // query.
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(ToolTest, DestructorOfTheToolClosesTheBaseDoesNot) {
  // This copy outlives the tool, so the link can still be asked for its state after the tool is
  // gone.
  auto link = tool->link;
  tool.reset();
  EXPECT_FALSE(link->IsOpen());

  // The tool's destructor closed the link, so it is reopened before the base object gets its turn;
  // going out of scope, the base must leave it as it was.
  ASSERT_TRUE(link->Open());
  { zk::ZEMRIKToolBase base(link); }
  EXPECT_TRUE(link->IsOpen());
}

// ---------------------------------------------------------------- request layouts

struct LayoutRow {
  // Shown on failure and also used as a key in the expected map and the noStatusByte set. A
  // renamed row missing from the map makes expected.at throw.
  const char* name;
  std::function<bool(zk::ZEMRIKTool&)> call;  // true: the result the command must give
  // Request bytes from the command byte on. plain[0] also selects the command whose reply the
  // fault tests disturb.
  std::vector<std::uint8_t> plain;
  // Limit of a single read; a command without an answer spends it three times before it throws.
  int timeoutMs;
};

// Order matters: the target is connected until Disconnect (last) and powered from "PowerTarget on".
std::vector<LayoutRow> LayoutRows() {
  // Multi-byte numbers go out low byte first: EraseTargetFlash(1, 0x1200, 3) becomes 0B, 01, then
  // 00 12 00 00 for the address and 03 00 for the count. The flash write covers 0x1000 to 0x11FF,
  // so it does not disturb the two 0xFF bytes verified at 0x2040. "PowerTarget on" has to stand
  // ahead of the two rows that read the supply, because both expect it to be on.
  return {
      {"ID_Info 4", [](zk::ZEMRIKTool& t) { return t.QueryVersionText() == Bytes{'1', '.', '0', '.', '3', '.', '0'}; },
       {0x00, 0x04}, 100},
      {"ID_Info 6",
       [](zk::ZEMRIKTool& t) {
         // A marker text: the row holds only if type 1 comes back and the caller's string is left
         // untouched.
         std::string vendor = "keep";
         return t.GetVersionType(vendor) == 1 && vendor == "keep";
       },
       {0x00, 0x06}, 100},
      {"ID_Connect",
       [](zk::ZEMRIKTool& t) { return t.Connect(0x46310A12u, "PY32F003", "ZK32A"); },
       {0x08, 0x12, 0x0A, 0x31, 0x46, 'P', 'Y', '3', '2', 'F', '0', '0', '3', 0, 0, 0, 0, 0, 0, 0, 0,
        'Z', 'K', '3', '2', 'A'},
       5000},
      {"ID_EraseTgtFlash", [](zk::ZEMRIKTool& t) { return t.EraseTargetFlash(1, 0x1200, 3); },
       {0x0B, 0x01, 0x00, 0x12, 0x00, 0x00, 0x03, 0x00}, 8000},
      {"ID_WriteCache", [](zk::ZEMRIKTool& t) { return t.WriteCache(0x3A, Bytes{1, 2, 3}); },
       {0x0F, 0x3A, 0x00, 0x00, 0x00, 0x03, 0x01, 0x02, 0x03}, 100},
      {"ID_WriteTgtFlash", [](zk::ZEMRIKTool& t) { return t.WriteTargetFlash(0x1000, 0x0200); },
       {0x0C, 0x00, 0x10, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x02}, 1000},
      {"ID_VerifyTgtFlash", [](zk::ZEMRIKTool& t) { return t.VerifyTargetFlash(0x2040, Bytes{0xFF, 0xFF}); },
       {0x0D, 0x40, 0x20, 0x00, 0x00, 0x02, 0xFF, 0xFF}, 100},
      {"ClearScreen", [](zk::ZEMRIKTool& t) { return t.ClearScreen(); }, {0x10, 0x00}, 100},
      {"ShowChecksum", [](zk::ZEMRIKTool& t) { return t.ShowChecksum(0x12345678); },
       {0x10, 0x01, 0x78, 0x56, 0x34, 0x12}, 100},
      {"SetScreenState", [](zk::ZEMRIKTool& t) { return t.SetScreenState(5); }, {0x10, 0x02, 0x05}, 100},
      {"ShowProgress", [](zk::ZEMRIKTool& t) { return t.ShowProgress(50); }, {0x10, 0x03, 50}, 100},
      {"SetScreenMode", [](zk::ZEMRIKTool& t) { return t.SetScreenMode(4); }, {0x10, 0x04, 0x04}, 100},
      {"ID_WriteEvent", [](zk::ZEMRIKTool& t) { return t.WriteEvent(1); }, {0x13, 0x01}, 100},
      {"PowerTarget off", [](zk::ZEMRIKTool& t) { return t.PowerTarget(false); }, {0x11, 0x02}, 1000},
      {"PowerTarget on", [](zk::ZEMRIKTool& t) { return t.PowerTarget(true); }, {0x11, 0x01}, 1000},
      {"IsTargetPowered", [](zk::ZEMRIKTool& t) { return t.IsTargetPowered(); }, {0x11, 0x00}, 500},
      {"ReadTargetVoltage", [](zk::ZEMRIKTool& t) { return t.ReadTargetVoltage() > 3.29f; }, {0x11, 0x03}, 500},
      {"ID_Disconnect", [](zk::ZEMRIKTool& t) { return t.Disconnect(); }, {0x09}, 1000},
  };
}

TEST_F(ToolTest, EveryRequestToTheByte) {
  Connected();
  programmer->WithState([](sim::ProgrammerState& s) { s.powered = true; });
  for (const LayoutRow& row : LayoutRows()) {
    SCOPED_TRACE(row.name);
    // Cleared for each row, so a size of one proves that a command sends exactly one request, with
    // no hidden query before or after it.
    programmer->ClearRequests();
    EXPECT_TRUE(row.call(*tool));
    auto requests = programmer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].plain, Plain(row.plain));
  }
}

TEST_F(ToolTest, EveryCommandWaitsItsOwnTimeoutThreeTimes) {
  Connected();
  // The loop opens the link anew for each row, since resetting the bus takes the device away from
  // under an open one.
  tool->link->Close();
  for (const LayoutRow& row : LayoutRows()) {
    SCOPED_TRACE(row.name);
    // The silence is set on the programmer, not on the bus, so it survives the Reset that follows.
    programmer->InjectSilence(row.plain[0]);
    bus().Reset();  // forgets the timeouts seen so far; plug the same programmer back
    bus().Plug(programmer);
    // The link is opened directly and not through tool->Open, whose version query would itself run
    // into the silence on the 0x00 rows.
    ASSERT_TRUE(tool->link->Open());
    EXPECT_THROW(row.call(*tool), zk::ReadTimeoutException);
    // Parentheses matter: this builds three elements of the same value, such as 5000, 5000, 5000
    // for ID_Connect. Braces would build a list of the two numbers.
    EXPECT_EQ(bus().TimedOutReads(), std::vector<int>(3, row.timeoutMs));
    tool->link->Close();
  }
}

TEST_F(ToolTest, ClosedLinkGivesEmptyResultsAndSendsNothing) {
  tool->link->Close();
  for (const LayoutRow& row : LayoutRows()) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.call(*tool));
  }
  std::string vendor = "keep";
  // The rows only show that the results differ from the wanted ones; these lines pin the exact
  // values for a closed link: type 0, 0.0 volts and an empty text.
  EXPECT_EQ(tool->GetVersionType(vendor), 0);
  EXPECT_EQ(tool->ReadTargetVoltage(), 0.0f);
  EXPECT_TRUE(tool->QueryVersionText().empty());
  EXPECT_TRUE(programmer->Requests().empty());
}

// ---------------------------------------------------------------- echo and status rules

TEST_F(ToolTest, WrongEchoNamesTheCommand) {
  Connected();
  // Keyed by row name, while the text names the command byte: the five screen rows share
  // ID_ScreenStatus (0x10) and the four supply rows share ID_TargetPower (0x11). "ID_Info 4" has
  // no entry because the loop handles it before the lookup.
  const std::map<std::string, std::string> expected = {
      {"ID_Info 6", "expected ID_Info"},          {"ID_Connect", "expected ID_Connect"},
      {"ID_Disconnect", "expected ID_Disconnect"}, {"ID_EraseTgtFlash", "expected ID_EraseTgtFlash"},
      {"ID_WriteCache", "expected ID_WriteCache"}, {"ID_WriteTgtFlash", "expected ID_WriteTgtFlash"},
      {"ID_VerifyTgtFlash", "expected ID_VerifyTgtFlash"}, {"ClearScreen", "expected ID_ScreenStatus"},
      {"ShowChecksum", "expected ID_ScreenStatus"}, {"SetScreenState", "expected ID_ScreenStatus"},
      {"ShowProgress", "expected ID_ScreenStatus"}, {"SetScreenMode", "expected ID_ScreenStatus"},
      {"ID_WriteEvent", "expected ID_WriteEvent"}, {"PowerTarget on", "expected ID_TargetPower"},
      {"PowerTarget off", "expected ID_TargetPower"}, {"IsTargetPowered", "expected ID_TargetPower"},
      {"ReadTargetVoltage", "expected ID_TargetPower"},
  };
  for (const LayoutRow& row : LayoutRows()) {
    SCOPED_TRACE(row.name);
    // The reply carries the next command's number, for example 0x09 in answer to ID_Connect's
    // 0x08.
    programmer->InjectWrongEcho(row.plain[0], std::uint8_t(row.plain[0] + 1));
    if (std::string(row.name) == "ID_Info 4") {
      EXPECT_TRUE(tool->QueryVersionText().empty()) << "no exception, an empty text";
      continue;
    }
    // The handlers keep two kinds of failure apart. A CommandException would mean that the device
    // reported a status, so it fails the row; a wrong echo must arrive as a DeviceException with
    // code 0 and the name of the expected command.
    try {
      row.call(*tool);
      ADD_FAILURE() << "no exception";
    } catch (const zk::CommandException&) {
      ADD_FAILURE() << "a wrong echo is no device status";
    } catch (const zk::DeviceException& e) {
      EXPECT_EQ(e.text, expected.at(row.name));
      EXPECT_EQ(e.code, 0);
    }
  }
}

TEST_F(ToolTest, NonzeroStatusThrowsItsCodeWithTheTableText) {
  Connected();
  // Rows that are skipped because their replies have no status byte for the injected value to land
  // in.
  const std::set<std::string> noStatusByte = {"ID_Info 4", "ID_Info 6", "IsTargetPowered", "ReadTargetVoltage"};
  for (const LayoutRow& row : LayoutRows()) {
    if (noStatusByte.count(row.name)) continue;
    SCOPED_TRACE(row.name);
    for (std::uint8_t status : {std::uint8_t(1), std::uint8_t(3), std::uint8_t(11), std::uint8_t(255)}) {
      programmer->InjectStatus(row.plain[0], status);
      // Fixes the language for both sides of the comparison: the text in the exception and the one
      // DeviceErrorText looks up in the handler.
      LangScope lang(platform::kLangEnglish);
      try {
        row.call(*tool);
        ADD_FAILURE() << "status " << int(status) << " did not throw";
      } catch (const zk::CommandException& e) {
        EXPECT_EQ(e.code, status);
        EXPECT_EQ(e.text, zk::DeviceErrorText(status));
      }
    }
  }
  {
    // The inner block ends this language setting before the English one below begins.
    LangScope chinese(platform::kLangChinese);
    programmer->InjectStatus(0x11, 20);
    try {
      tool->PowerTarget(true);
      ADD_FAILURE() << "no exception";
    } catch (const zk::CommandException& e) {
      EXPECT_EQ(e.text, "过流。");
    }
  }
  // 0xFF is status 255, never the row of -1.
  programmer->InjectStatus(0x09, 0xFF);
  LangScope lang(platform::kLangEnglish);
  try {
    tool->Disconnect();
    ADD_FAILURE() << "no exception";
  } catch (const zk::CommandException& e) {
    EXPECT_EQ(e.code, 255);
    // This entry reads the same with English selected, so the language does not change the text
    // for 255.
    EXPECT_EQ(e.text, "读数据超时。");
  }
}

TEST_F(ToolTest, VerifyMismatchIsFalseOtherStatusesThrow) {
  Connected();
  programmer->WithState([](sim::ProgrammerState& s) { s.targetFlash[0x10] = 0x5A; });
  EXPECT_FALSE(tool->VerifyTargetFlash(0x10, Bytes{0xFF}));
  EXPECT_TRUE(tool->VerifyTargetFlash(0x10, Bytes{0x5A}));
  // The compared byte matches, so only the injected status 18 can cause the exception; a plain
  // mismatch gives false, as the first check shows.
  programmer->InjectStatus(0x0D, 18);
  EXPECT_THROW(tool->VerifyTargetFlash(0x10, Bytes{0x5A}), zk::CommandException);
}

// ---------------------------------------------------------------- connect

TEST_F(ToolTest, ConnectNamesOfSixteenBytesFillTheirFields) {
  ASSERT_TRUE(tool->Connect(0x01020304, "ABCDEFGHIJKLMNOP", "abcdefghijklmnop"));
  const sim::Report plain = programmer->Requests().at(0).plain;
  // The command byte and four code bytes put the first name at 5 to 20 and the second at 21 to 36.
  // Sixteen characters leave no room for a terminator, and the zero at 37 shows that nothing
  // spills past the second field.
  EXPECT_EQ(std::string(plain.begin() + 5, plain.begin() + 21), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(std::string(plain.begin() + 21, plain.begin() + 37), "abcdefghijklmnop");
  EXPECT_EQ(plain[37], 0);
  programmer->WithState([](sim::ProgrammerState& s) {
    EXPECT_EQ(s.chipName, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(s.chipCode, 0x01020304u);
  });
}

TEST_F(ToolTest, ConnectRefusesLongNamesBeforeSending) {
  // One name at a time is 17 bytes long, so each of the two length checks is exercised alone.
  for (auto names : {std::pair<std::string, std::string>{std::string(17, 'N'), "x"},
                     std::pair<std::string, std::string>{"x", std::string(17, 'I')}}) {
    try {
      tool->Connect(1, names.first, names.second);
      ADD_FAILURE() << "no exception";
    } catch (const zk::CommandException& e) {
      EXPECT_EQ(e.code, 162);
    }
  }
  // The link is open here, so an empty log means the names were refused before any request was
  // built and sent.
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(ToolTest, ConnectStoresTheReplyFields) {
  programmer->WithState([](sim::ProgrammerState& s) {
    s.reportedFlashSize = 65536;  // reply bytes 4-7: 00 00 01 00
    // Zero has to reach the tool as zero, not replaced by a default. For 0x0400, swapped bytes
    // would show up as 0x0004.
    s.unitSizeMode0 = 0;
    s.unitSizeMode1 = 0x0400;
  });
  ASSERT_TRUE(tool->Connect(1, "A", "B"));
  EXPECT_EQ(tool->flash_size, 65536u);
  EXPECT_EQ(tool->unitSizeMode0, 0);
  EXPECT_EQ(tool->unitSizeMode1, 0x0400);

  // A failed connect keeps the values of the last successful one.
  programmer->WithState([](sim::ProgrammerState& s) { s.reportedFlashSize = 8192; });
  // The reported size has just changed to 8192, so a connect that stored the fields before
  // checking the status would overwrite 65536 and be caught.
  programmer->InjectStatus(0x08, 5);
  EXPECT_THROW(tool->Connect(1, "A", "B"), zk::CommandException);
  EXPECT_EQ(tool->flash_size, 65536u);

  tool->link->Close();
  EXPECT_FALSE(tool->Connect(1, "A", "B"));
  EXPECT_EQ(tool->flash_size, 65536u);
}

// ---------------------------------------------------------------- composites

TEST_F(ToolTest, CacheBlockGoesInPiecesOf58) {
  struct Row {
    std::size_t size;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> pieces;  // offset, count
  };
  // An exact multiple such as 116 must not end in an empty piece, 59 leaves a tail of one byte,
  // and an empty block succeeds without any request. Six header bytes plus 58 data bytes make 64.
  const Row rows[] = {
      {116, {{0, 58}, {58, 58}}},
      {59, {{0, 58}, {58, 1}}},
      {58, {{0, 58}}},
      {0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    programmer->ClearRequests();
    Bytes data(row.size);
    // The values run upward from 7 without repeating within 116 bytes, so a piece stored at the
    // wrong cache offset breaks the comparison below.
    std::iota(data.begin(), data.end(), std::uint8_t(7));
    EXPECT_TRUE(tool->WriteCacheBlock(data));
    auto requests = programmer->Requests();
    ASSERT_EQ(requests.size(), row.pieces.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const sim::Report& p = requests[i].plain;
      EXPECT_EQ(p[0], 0x0F);
      EXPECT_EQ(p[1] | p[2] << 8 | p[3] << 16 | p[4] << 24, int(row.pieces[i].first));
      EXPECT_EQ(p[5], row.pieces[i].second);
    }
    programmer->WithState([&](sim::ProgrammerState& s) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), s.cache.begin()));
    });
  }
}

TEST_F(ToolTest, ShortCacheCountStopsTheBlock) {
  programmer->InjectShortCount(0x0F, 57);
  EXPECT_FALSE(tool->WriteCache(0, Bytes(58, 1)));
  programmer->ClearRequests();
  // 174 bytes would take three pieces; the short count in the first reply has to stop the block,
  // leaving a single request.
  programmer->InjectShortCount(0x0F, 10);
  EXPECT_FALSE(tool->WriteCacheBlock(Bytes(174, 2)));
  EXPECT_EQ(programmer->Requests().size(), 1u);
}

TEST_F(ToolTest, VerifyRangeStopsAtTheFirstMismatch) {
  Connected();
  Bytes image(150, 0xFF);
  // Offset 70 lies in the second piece, which covers 58 to 115 of the 150 bytes. The piece from
  // 116 on must not be requested after the mismatch.
  programmer->WithState([](sim::ProgrammerState& s) { s.targetFlash[0x100 + 70] = 0x00; });
  EXPECT_FALSE(tool->VerifyRange(0x100, image));
  auto requests = programmer->RequestsFor(0x0D);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].plain[1] | requests[1].plain[2] << 8, 0x100 + 58);
  programmer->ClearRequests();
  EXPECT_TRUE(tool->VerifyRange(0x200, image));
  EXPECT_EQ(programmer->RequestsFor(0x0D).size(), 3u);
  EXPECT_TRUE(tool->VerifyRange(0, Bytes()));
}

TEST_F(ToolTest, OneProgrammingRunLeavesTheImageInTheTarget) {
  ASSERT_TRUE(tool->Connect(0x46310A12u, "PY32F003", "ZK32A"));
  const std::uint16_t unit = tool->unitSizeMode0;
  ASSERT_EQ(unit, 512);
  // Flash full of zeros makes the erase necessary: without it the image could not be written, as
  // the next test shows with other values.
  programmer->WithState([](sim::ProgrammerState& s) { std::fill(s.targetFlash.begin(), s.targetFlash.end(), 0x00); });
  Bytes image(3 * unit);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 31 + 5);
  ASSERT_TRUE(tool->WriteEvent(1));
  ASSERT_TRUE(tool->EraseTargetFlash(0, 0, 3));
  // The cache takes one unit at a time, always filled from offset 0, and WriteTargetFlash then
  // moves it to the address. Both calls must stay in this order within each pass. A unit of 512
  // bytes goes into the cache as eight pieces of 58 and one of 48.
  for (std::uint32_t at = 0; at < image.size(); at += unit) {
    ASSERT_TRUE(tool->WriteCacheBlock(Bytes(image.begin() + at, image.begin() + at + unit)));
    ASSERT_TRUE(tool->WriteTargetFlash(at, unit));
  }
  EXPECT_TRUE(tool->VerifyRange(0, image));
  ASSERT_TRUE(tool->WriteEvent(2));
  ASSERT_TRUE(tool->Disconnect());
  programmer->WithState([&](sim::ProgrammerState& s) {
    EXPECT_TRUE(std::equal(image.begin(), image.end(), s.targetFlash.begin()));
    EXPECT_EQ(s.events, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(s.connected);
  });
}

// Writing flash clears bits but cannot set them, so 0xF0 over 0x0F ends as 0x00. Both write
// commands still succeed; only the verification reveals the missing erase.
TEST_F(ToolTest, ProgrammingWithoutEraseFailsVerification) {
  ASSERT_TRUE(tool->Connect(1, "A", "B"));
  programmer->WithState([](sim::ProgrammerState& s) { std::fill(s.targetFlash.begin(), s.targetFlash.end(), 0x0F); });
  Bytes unit(512, 0xF0);
  ASSERT_TRUE(tool->WriteCacheBlock(unit));
  ASSERT_TRUE(tool->WriteTargetFlash(0, 512));
  EXPECT_FALSE(tool->VerifyRange(0, unit));
}

// ---------------------------------------------------------------- base commands

TEST_F(ToolTest, VersionTypeReplacesTheVendorTextOnlyForType3) {
  for (std::uint8_t type : {std::uint8_t(1), std::uint8_t(2), std::uint8_t(3)}) {
    programmer->WithState([&](sim::ProgrammerState& s) {
      s.versionType = type;
      s.vendorText = "ACME";
    });
    // Set again for every type, so a text left over from type 3 could not pass for an untouched
    // one.
    std::string vendor = "before";
    EXPECT_EQ(tool->GetVersionType(vendor), type);
    EXPECT_EQ(vendor, type == 3 ? "ACME" : "before");
  }
}

TEST_F(ToolTest, TargetSupplyAndVoltage) {
  EXPECT_FALSE(tool->IsTargetPowered());
  EXPECT_EQ(tool->ReadTargetVoltage(), 0.0f);
  ASSERT_TRUE(tool->PowerTarget(true));
  EXPECT_TRUE(tool->IsTargetPowered());
  EXPECT_FLOAT_EQ(tool->ReadTargetVoltage(), 3.3f);  // 4A 01 00 00
  // The raw value is 2147483648 hundredths. Read as a signed number it would turn negative.
  programmer->WithState([](sim::ProgrammerState& s) { s.voltageHundredths = 0x80000000u; });
  EXPECT_FLOAT_EQ(tool->ReadTargetVoltage(), 21474836.48f) << "unsigned hundredths";
  ASSERT_TRUE(tool->PowerTarget(false));
  EXPECT_FALSE(tool->IsTargetPowered());
}

TEST_F(ToolTest, ScreenAndEventsReachTheProgrammer) {
  ASSERT_TRUE(tool->ClearScreen());
  ASSERT_TRUE(tool->ShowChecksum(0xCAFE));
  ASSERT_TRUE(tool->SetScreenState(7));
  ASSERT_TRUE(tool->ShowProgress(100));
  ASSERT_TRUE(tool->SetScreenMode(1));
  programmer->WithState([](sim::ProgrammerState& s) {
    // Entries are stored in call order, so index 2 is SetScreenState. The size is asserted before
    // the indexing; inside a lambda the assertion leaves only the lambda, not the test.
    ASSERT_EQ(s.screen.size(), 5u);
    EXPECT_EQ(s.screen[1].value, 0xCAFEu);
    EXPECT_EQ(s.screen[2].sub, 2);
    EXPECT_EQ(s.screen[2].value, 7u);
    EXPECT_EQ(s.screen[4].sub, 4);
  });
}

}  // namespace
