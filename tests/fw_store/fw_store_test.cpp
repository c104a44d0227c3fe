// The firmware-store commands of the programming object against the simulated programmer's store.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "device/device_errors.h"
#include "device/zemrik_tool.h"
#include "tests/hid/hid_test_support.h"
#include "tests/sim/programmer/sim_fw_store.h"

namespace {

using hidtest::Plain;
using zk::Bytes;

// Fixture that joins the real command layer to a simulated programmer with a firmware store behind
// it. A test calls the tool, then checks either end: the requests the programmer recorded, or what
// the store decoded and kept.
class StoreTest : public hidtest::ProgrammerFixture {
 protected:
  void SetUp() override {
    // The base set-up must come first, since the store is built on the programmer used here.
    ProgrammerFixture::SetUp();
    store = std::make_unique<sim::SimFirmwareStore>(*programmer);
    tool = zk::FindFirstZemrikTool();
    ASSERT_TRUE(tool);
    ASSERT_TRUE(tool->Open());
    // Drops whatever finding and opening the tool recorded, so tests that demand one request, or
    // none, count only their own calls.
    programmer->ClearRequests();
  }
  // Derives the metadata from the name's length, so a listing can be checked without keeping the
  // image. A 19-character name gives chip code 0x31320A13, verify code 0x1013 and add time
  // 1700000019; names of equal length share these values and differ only by name and size.
  sim::StoredImage Stored(const std::string& name, std::size_t size = 0) {
    sim::StoredImage image;
    image.name = name;
    image.data.assign(size, 0x5A);
    image.chipCode = 0x31320000u | (0x0A00u + std::uint32_t(name.size()));
    image.verifyCode = 0x1000u + std::uint32_t(name.size());
    image.addTime = 1700000000u + std::uint32_t(name.size());
    return image;
  }
  // Command bytes of all recorded requests in sending order, cache writes (0x0F) included, for
  // tests that check what came first or last.
  std::vector<std::uint8_t> StoreCommands() {
    std::vector<std::uint8_t> out;
    for (const auto& r : programmer->Requests()) out.push_back(r.command);
    return out;
  }

  std::unique_ptr<sim::SimFirmwareStore> store;
  std::shared_ptr<zk::ZEMRIKTool> tool;
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// ---------------------------------------------------------------- request layouts

struct LayoutRow {
  // Shown in failure traces; the row named "key" also selects the extra check inside the loop, so
  // renaming it would skip that check.
  const char* name;
  std::function<bool(zk::ZEMRIKTool&)> call;  // must give true
  std::vector<std::uint8_t> plain;
};

// The rows are one sequence on one store and their order matters: create makes "AB", the cache row
// supplies the 3 bytes that sync copies, the limit rows build on each other, and delete comes
// last. Multi-byte fields go out low byte first, so chip code 0x31350A12 is expected as 12 0A 35
// 31.
TEST_F(StoreTest, RequestsCarryTheirFieldsAndTheStoreTakesThem) {
  // Begins with a zero byte and ends with 0xFF, so a key cut at a zero or altered in its high bits
  // would fail the comparison.
  const Bytes key = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF};
  // The image exists once the first row has run; the cache holds 3 bytes for the sync row.
  const std::vector<LayoutRow> rows = {
      {"create", [](zk::ZEMRIKTool& t) { return t.CreateFirmware("AB", 0x80000001u, 0x31350A12u, 0xDEADBEEFu, "PY3012"); },
       {0x62, 2, 'A', 'B', 0x01, 0, 0, 0x80, 0x12, 0x0A, 0x35, 0x31, 0xEF, 0xBE, 0xAD, 0xDE,
        'P', 'Y', '3', '0', '1', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"cache", [](zk::ZEMRIKTool& t) { return t.WriteCache(0, Bytes{7, 8, 9}); },
       {0x0F, 0, 0, 0, 0, 3, 7, 8, 9}},
      {"sync", [](zk::ZEMRIKTool& t) { return t.SyncCacheToFirmware("AB", 0, 3); },
       {0x66, 2, 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}},
      {"user code", [](zk::ZEMRIKTool& t) { return t.SetFirmwareUserCode("AB", 0x01020304u); },
       {0x69, 3, 2, 'A', 'B', 4, 3, 2, 1}},
      {"add time", [](zk::ZEMRIKTool& t) { return t.SetFirmwareAddTime("AB", 0x65000000u); },
       {0x69, 4, 2, 'A', 'B', 0, 0, 0, 0x65}},
      {"target name", [](zk::ZEMRIKTool& t) { return t.SetFirmwareTargetName("AB", "PY3012XX"); },
       {0x69, 7, 2, 'A', 'B', 'P', 'Y', '3', '0', '1', '2', 'X', 'X'}},
      {"key", [&](zk::ZEMRIKTool& t) { return t.SetFirmwareKey("AB", key); },
       {0x68, 2, 'A', 'B', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF}},
      {"active", [](zk::ZEMRIKTool& t) { return t.SetActiveFirmware("AB"); }, {0x67, 2, 'A', 'B'}},
      {"set limit", [](zk::ZEMRIKTool& t) { return t.SetWriteLimit(0x80000001u, 500); },
       {0x6C, 0x01, 0, 0, 0x80, 0xF4, 0x01, 0, 0}},
      {"limit inc", [](zk::ZEMRIKTool& t) { return t.IncrementWriteCount(0x80000001u); }, {0x6E, 0x01, 0, 0, 0x80}},
      {"get limit", [](zk::ZEMRIKTool& t) {
         zk::WriteLimitInfo info;
         // Depends on the two limit rows before it: the maximum was set to 500 (F4 01 on the wire)
         // and the counter was raised once.
         return t.GetWriteLimit(info, 0x80000001u) && info.fileId == 0x80000001u && info.maxCount == 500 &&
                info.count == 1;
       },
       {0x6D, 0x01, 0, 0, 0x80}},
      {"list", [](zk::ZEMRIKTool& t) { return t.ListFirmwareNames(0x0102) == std::vector<std::string>{}; },
       {0x60, 0x02, 0x01}},
      {"info", [](zk::ZEMRIKTool& t) {
         FirmwareInfo info;
         // Collects the results of earlier rows: size 3 from the sync, model 0x0A12 as the low
         // half of chip code 0x31350A12, and the add time from its own row.
         return t.GetFirmwareInfo(info, "AB") && info.name == "AB" && info.size == 3 && info.model == 0x0A12 &&
                info.verifyCode == 0xDEADBEEFu && info.addTime == 0x65000000u;
       },
       {0x61, 2, 'A', 'B'}},
      {"delete", [](zk::ZEMRIKTool& t) { return t.DeleteFirmware("AB"); }, {0x65, 2, 'A', 'B'}},
  };
  for (const LayoutRow& row : rows) {
    SCOPED_TRACE(row.name);
    programmer->ClearRequests();
    EXPECT_TRUE(row.call(*tool));
    const auto requests = programmer->Requests();
    // One call must be one request. This is an assertion that stops the test, because the next
    // line indexes the first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].plain, Plain(row.plain));
    if (std::string(row.name) == "key") {
      // Checked inside the loop because the last row deletes "AB"; afterwards there is no image
      // left to ask.
      EXPECT_EQ(store->Image("AB")->key, key);
    }
  }
  // What the store's own decoding made of them.
  EXPECT_TRUE(store->Names().empty());
  EXPECT_EQ(store->With([](sim::FirmwareStoreState& s) { return s.creates; }), 1);
  // The write limit is kept by file id, apart from the image: deleting "AB", created with this
  // same id, leaves the counter at 1.
  EXPECT_EQ(store->With([](sim::FirmwareStoreState& s) { return s.limits.at(0x80000001u).count; }), 1u);
}

// Uses the longest name (32) and chip name (16) that create accepts, so a field that ran into its
// neighbour would show. The target name is set separately and must leave the chip name as it was.
TEST_F(StoreTest, CreatedImageKeepsItsFields) {
  ASSERT_TRUE(tool->CreateFirmware(Repeat('N', 32), 7, 0x46370C21u, 0x12345678u, Repeat('C', 16)));
  ASSERT_TRUE(tool->SetFirmwareTargetName(Repeat('N', 32), Repeat('T', 16)));
  const auto image = store->Image(Repeat('N', 32));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->fileId, 7u);
  EXPECT_EQ(image->chipCode, 0x46370C21u);
  EXPECT_EQ(image->verifyCode, 0x12345678u);
  EXPECT_EQ(image->chipName, Repeat('C', 16));
  EXPECT_EQ(image->targetName, Repeat('T', 16));
}

// ---------------------------------------------------------------- bounds

struct BoundRow {
  const char* name;
  std::function<void(zk::ZEMRIKTool&)> call;
  int commandCode;           // CommandException code expected, or 0 for std::invalid_argument
  // Null in the rows that expect a command code, where it is not read.
  const char* text;          // invalid_argument text
};

// Create reports a bad length as CommandException 162, the other calls as std::invalid_argument
// with a fixed text. Rows with two bad arguments pin the order of the checks: the name is judged
// before the key or the target name.
TEST_F(StoreTest, NamesAndKeysOutsideTheirBoundsAreRefusedBeforeSending) {
  const char* k62 = "The length of name must be greater than 0 and less than 62.";
  // Shared by two calls with different limits: the key call refuses an image name from 47
  // characters, the target-name call from 46.
  const char* k46 = "The length of name must be greater than 0 and less than 46.";
  const char* k57 = "The length of name must be greater than 0 and less than 57.";
  const char* kKey = "The length of key must be 16.";
  const char* kTarget = "The target internal name must be greater than 0 and less than 16.";
  const Bytes key16(16, 1), key15(15, 1);
  const std::vector<BoundRow> rows = {
      {"create 33", [](zk::ZEMRIKTool& t) { t.CreateFirmware(Repeat('a', 33), 0, 0, 0, "X"); }, 162, nullptr},
      {"create empty", [](zk::ZEMRIKTool& t) { t.CreateFirmware("", 0, 0, 0, "X"); }, 162, nullptr},
      {"create chip 17", [](zk::ZEMRIKTool& t) { t.CreateFirmware("a", 0, 0, 0, Repeat('c', 17)); }, 162, nullptr},
      {"delete 63", [](zk::ZEMRIKTool& t) { t.DeleteFirmware(Repeat('a', 63)); }, 0, k62},
      {"delete empty", [](zk::ZEMRIKTool& t) { t.DeleteFirmware(""); }, 0, k62},
      {"active 63", [](zk::ZEMRIKTool& t) { t.SetActiveFirmware(Repeat('a', 63)); }, 0, k62},
      {"active empty", [](zk::ZEMRIKTool& t) { t.SetActiveFirmware(""); }, 0, k62},
      {"info empty", [](zk::ZEMRIKTool& t) {
         FirmwareInfo i;
         t.GetFirmwareInfo(i, "");
       },
       0, k62},
      {"sync empty", [](zk::ZEMRIKTool& t) { t.SyncCacheToFirmware("", 0, 1); }, 0, k62},
      {"key name 47", [&](zk::ZEMRIKTool& t) { t.SetFirmwareKey(Repeat('a', 47), key16); }, 0, k46},
      {"key name before key", [&](zk::ZEMRIKTool& t) { t.SetFirmwareKey(Repeat('a', 47), key15); }, 0, k46},
      {"key 15", [&](zk::ZEMRIKTool& t) { t.SetFirmwareKey("a", key15); }, 0, kKey},
      {"key 17", [&](zk::ZEMRIKTool& t) { t.SetFirmwareKey("a", Bytes(17, 1)); }, 0, kKey},
      {"target name 46", [](zk::ZEMRIKTool& t) { t.SetFirmwareTargetName(Repeat('a', 46), "T"); }, 0, k46},
      {"target name before target", [](zk::ZEMRIKTool& t) { t.SetFirmwareTargetName("", Repeat('t', 17)); }, 0, k46},
      {"target 17", [](zk::ZEMRIKTool& t) { t.SetFirmwareTargetName("a", Repeat('t', 17)); }, 0, kTarget},
      {"target empty", [](zk::ZEMRIKTool& t) { t.SetFirmwareTargetName("a", ""); }, 0, kTarget},
      {"user code 58", [](zk::ZEMRIKTool& t) { t.SetFirmwareUserCode(Repeat('a', 58), 1); }, 0, k57},
      {"add time empty", [](zk::ZEMRIKTool& t) { t.SetFirmwareAddTime("", 1); }, 0, k57},
  };
  for (const BoundRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.commandCode) {
      try {
        row.call(*tool);
        // Reached only if the call returned normally. An exception of another type passes the
        // catch below and fails the test as well.
        ADD_FAILURE() << "no exception";
      } catch (const zk::CommandException& e) {
        EXPECT_EQ(e.code, row.commandCode);
      }
    } else {
      try {
        row.call(*tool);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), row.text);
      }
    }
    // The record is not cleared between rows, so a request sent by one row makes this fail for
    // that row and for those after it.
    EXPECT_TRUE(programmer->Requests().empty());
  }
}

// The limits follow from what else shares a 64-byte request. Delete and activate have 2 leading
// bytes, leaving 62; the key call adds 16 key bytes, leaving 46; the user code needs 3 leading
// bytes and 4 of value, leaving 57; the target name needs 3 and 16, leaving 45.
TEST_F(StoreTest, NamesAtTheirBoundsAreSentWhole) {
  // Each stored under its longest accepted name; the store's decoding sees the whole name.
  store->Add(Stored(Repeat('d', 62)));
  store->Add(Stored(Repeat('k', 46)));
  store->Add(Stored(Repeat('m', 57)));
  store->Add(Stored(Repeat('t', 45)));
  EXPECT_TRUE(tool->CreateFirmware(Repeat('c', 32), 0, 0, 0, Repeat('x', 16)));
  EXPECT_TRUE(tool->SetActiveFirmware(Repeat('d', 62)));
  EXPECT_TRUE(tool->SetFirmwareKey(Repeat('k', 46), Bytes(16, 0xA5)));
  EXPECT_TRUE(tool->SetFirmwareUserCode(Repeat('m', 57), 9));
  EXPECT_TRUE(tool->SetFirmwareTargetName(Repeat('t', 45), Repeat('T', 16)));
  EXPECT_TRUE(tool->DeleteFirmware(Repeat('d', 62)));
  EXPECT_EQ(store->Image(Repeat('k', 46))->key, Bytes(16, 0xA5));
  EXPECT_EQ(store->Image(Repeat('m', 57))->userCode, 9u);
  EXPECT_EQ(store->Image(Repeat('t', 45))->targetName, Repeat('T', 16));
  EXPECT_FALSE(store->Image(Repeat('d', 62)));
  EXPECT_TRUE(store->Image(Repeat('c', 32)));
}

// ---------------------------------------------------------------- statuses, echoes, closed link

struct CommandRow {
  // More than a label: the wrong-echo test expects this exact name in the exception text.
  const char* name;
  std::uint8_t command;
  std::function<bool(zk::ZEMRIKTool&)> call;
};

// Commands that give false for a refused request and throw only for status 1. Command 0x69 appears
// three times because three setters share it, each with its own kind byte, and each has to keep
// the rule.
std::vector<CommandRow> RuleBCommands() {
  return {
      {"ID_FW_Delete", 0x65, [](zk::ZEMRIKTool& t) { return t.DeleteFirmware("A"); }},
      {"ID_FW_SyncCacheToFw", 0x66, [](zk::ZEMRIKTool& t) { return t.SyncCacheToFirmware("A", 0, 1); }},
      {"ID_FW_SetActive", 0x67, [](zk::ZEMRIKTool& t) { return t.SetActiveFirmware("A"); }},
      {"ID_FW_SetKey", 0x68, [](zk::ZEMRIKTool& t) { return t.SetFirmwareKey("A", Bytes(16, 0)); }},
      {"ID_FW_SetMeta", 0x69, [](zk::ZEMRIKTool& t) { return t.SetFirmwareUserCode("A", 1); }},
      {"ID_FW_SetMeta", 0x69, [](zk::ZEMRIKTool& t) { return t.SetFirmwareAddTime("A", 1); }},
      {"ID_FW_SetMeta", 0x69, [](zk::ZEMRIKTool& t) { return t.SetFirmwareTargetName("A", "T"); }},
      {"ID_FW_SetLimit", 0x6C, [](zk::ZEMRIKTool& t) { return t.SetWriteLimit(1, 1); }},
      {"ID_FW_LimitInc", 0x6E, [](zk::ZEMRIKTool& t) { return t.IncrementWriteCount(1); }},
  };
}

// Commands that throw for a nonzero status instead of giving false. Reading the write limit
// belongs to neither list, since its reply has no status byte.
std::vector<CommandRow> RuleACommands() {
  return {
      {"ID_FW_List", 0x60, [](zk::ZEMRIKTool& t) { return !t.ListFirmwareNames(0).empty(); }},
      {"ID_FW_Info", 0x61, [](zk::ZEMRIKTool& t) {
         FirmwareInfo i;
         return t.GetFirmwareInfo(i, "A");
       }},
      {"ID_FW_Create", 0x62, [](zk::ZEMRIKTool& t) { return t.CreateFirmware("B", 0, 0, 0, ""); }},
  };
}

TEST_F(StoreTest, RuleBStatusOneThrowsOtherStatusesGiveFalse) {
  for (const CommandRow& row : RuleBCommands()) {
    SCOPED_TRACE(row.name);
    // The store is empty here, so the injected status, not an image "A", decides the result.
    programmer->InjectStatus(row.command, 16);
    EXPECT_FALSE(row.call(*tool));
    programmer->InjectStatus(row.command, 1);
    try {
      row.call(*tool);
      ADD_FAILURE() << "no exception";
    } catch (const zk::CommandException& e) {
      EXPECT_EQ(e.code, 1);
      // No language is chosen in this test, so the Chinese text is expected; the rule A test
      // selects English first.
      EXPECT_EQ(e.text, "操作失败。");
    }
  }
}

TEST_F(StoreTest, RuleACommandsThrowEveryNonzeroStatus) {
  hidtest::LangScope english(platform::kLangEnglish);
  store->Add(Stored("A", 4));
  for (const CommandRow& row : RuleACommands()) {
    SCOPED_TRACE(row.name);
    // Status 17 is injected for list and info too, although its text speaks of an existing
    // firmware: the status must come through whatever the command.
    programmer->InjectStatus(row.command, 17);
    try {
      row.call(*tool);
      ADD_FAILURE() << "no exception";
    } catch (const zk::CommandException& e) {
      EXPECT_EQ(e.code, 17);
      EXPECT_EQ(e.text, "The firmware already exists.");
    }
  }
  // The store's own answer to a second create of one name.
  ASSERT_TRUE(tool->CreateFirmware("B", 0, 0, 0, ""));
  // Nothing is injected now; the store itself refuses the second "B". The create just before
  // succeeded, which also shows that the create given status 17 in the loop left no image behind.
  try {
    tool->CreateFirmware("B", 0, 0, 0, "");
    ADD_FAILURE() << "no exception";
  } catch (const zk::CommandException& e) {
    EXPECT_EQ(e.code, 17);
  }
}

// The first reply byte must repeat the command. With 0x70 in its place each call has to throw,
// rule B commands included, rather than give false; for delete the text is "expected
// ID_FW_Delete".
TEST_F(StoreTest, WrongEchoNamesTheCommand) {
  std::vector<CommandRow> rows = RuleBCommands();
  for (auto& r : RuleACommands()) rows.push_back(r);
  // Added by hand because it is in neither rule list, yet its echo is checked like the others.
  rows.push_back({"ID_FW_GetLimit", 0x6D, [](zk::ZEMRIKTool& t) {
                    zk::WriteLimitInfo i;
                    return t.GetWriteLimit(i, 1);
                  }});
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    programmer->InjectWrongEcho(row.command, 0x70);
    try {
      row.call(*tool);
      ADD_FAILURE() << "no exception";
    } catch (const zk::DeviceException& e) {
      EXPECT_EQ(e.code, 0);
      EXPECT_EQ(e.text, std::string("expected ") + row.name);
    }
  }
}

TEST_F(StoreTest, ClosedLinkGivesEmptyResultsAndSendsNothing) {
  // Closes the link beneath the tool without telling the tool, so each call has to notice the
  // state for itself.
  tool->link->Close();
  for (const auto& row : RuleBCommands()) EXPECT_FALSE(row.call(*tool)) << row.name;
  FirmwareInfo info;
  zk::WriteLimitInfo limit;
  EXPECT_TRUE(tool->ListFirmwareNames(0).empty());
  EXPECT_FALSE(tool->GetFirmwareInfo(info, "A"));
  EXPECT_FALSE(tool->CreateFirmware("A", 0, 0, 0, ""));
  EXPECT_FALSE(tool->GetWriteLimit(limit, 1));
  EXPECT_TRUE(tool->ListFirmware().empty());
  EXPECT_FALSE(tool->UploadFirmware("A", 0, 0, 0, "", 0, 0, Bytes(10, 1), nullptr));
  // Covers the failed upload as well: as nothing was created, no delete may be attempted.
  EXPECT_TRUE(programmer->Requests().empty());
}

// The reply is the echo followed by three 4-byte numbers, low byte first: 01 00 00 90 is id
// 0x90000001, then maximum 10 and count 3. Treating byte 1 as a status would turn this good reply
// into a failure.
TEST_F(StoreTest, WriteLimitHasNoStatusByte) {
  programmer->SetHandler(0x6D, [](sim::SimProgrammer::Call& c) {
    c.in.U32();
    c.in.End();
    // Byte 1 would be a failure status under rule A; here it is the low byte of the id.
    return sim::Report{0x6D, 0x01, 0x00, 0x00, 0x90, 0x0A, 0, 0, 0, 0x03, 0, 0, 0};
  });
  zk::WriteLimitInfo info;
  ASSERT_TRUE(tool->GetWriteLimit(info, 0x90000001u));
  EXPECT_EQ(info.fileId, 0x90000001u);
  EXPECT_EQ(info.maxCount, 10u);
  EXPECT_EQ(info.count, 3u);
}

// ---------------------------------------------------------------- listing

struct NamesRow {
  const char* name;
  // Placed after the echo and status bytes. At most 62 bytes fit, filling reply bytes 2 to 63.
  std::vector<std::uint8_t> fromByte2;
  std::vector<std::string> names;
};

// A name counts only once its closing zero is found, and an empty name ends the list. So 41 00 42
// 43 00 00 gives "A" and "BC" and stops at the second zero, while a tail without a zero is
// dropped, not returned shortened.
TEST_F(StoreTest, NameListWalksTheReplyToItsEnd) {
  std::vector<std::uint8_t> cut(62, 'Z');
  cut[0] = 'A';
  cut[1] = 'B';
  cut[2] = 0;  // then "ZZZ..." to byte 63 without a zero: cut off
  const std::vector<NamesRow> rows = {
      {"two names", {0x41, 0x00, 0x42, 0x43, 0x00, 0x00}, {"A", "BC"}},
      {"no zero", std::vector<std::uint8_t>(62, 'Q'), {}},
      {"cut off", cut, {"AB"}},
      {"empty first", {0x00, 0x41, 0x00}, {}},
  };
  for (const NamesRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The handler refers to the current row, so each pass installs its own, and it must not be
    // called once the rows are gone.
    programmer->SetHandler(0x60, [&](sim::SimProgrammer::Call& c) {
      c.in.U16();
      c.in.End();
      sim::Report r = sim::SimProgrammer::Answer(0x60, 0);
      std::copy(row.fromByte2.begin(), row.fromByte2.end(), r.begin() + 2);
      return r;
    });
    EXPECT_EQ(tool->ListFirmwareNames(0), row.names);
  }
}

// Start index of each list request, from bytes 1 and 2 with the low byte first: 03 00 reads as 3.
// It shows how the tool paged through the store.
std::vector<std::uint16_t> ListStarts(const sim::SimProgrammer& p) {
  std::vector<std::uint16_t> starts;
  for (const auto& r : p.RequestsFor(0x60)) starts.push_back(std::uint16_t(r.plain[1] | r.plain[2] << 8));
  return starts;
}

// The number of records collected so far is the next start index. Five images arrive as three
// names from 0 and two from 3; the request from 5 brings none, and that ends the listing.
TEST_F(StoreTest, ListFirmwareAsksOnFromTheRecordsCollected) {
  // 19-byte names: three fit one reply (3 x 20 of 62 bytes).
  for (char c : std::string("abcde")) store->Add(Stored(Repeat(c, 19), 100 + (c - 'a')));
  const auto records = tool->ListFirmware();
  ASSERT_EQ(records.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].name, Repeat(char('a' + i), 19));
    EXPECT_EQ(records[i].size, 100 + i);
    // The same for all five, as it comes from the name length: 0x0A00 + 19. Only name and size
    // tell the records apart.
    EXPECT_EQ(records[i].model, 0x0A13);
    EXPECT_EQ(records[i].verifyCode, 0x1013u);
    EXPECT_EQ(records[i].addTime, 1700000019u);
  }
  EXPECT_EQ(ListStarts(*programmer), (std::vector<std::uint16_t>{0, 3, 5}));
}

// The request from 3 brings the first three names again. The listing must see that nothing is new
// and stop, or it would repeat without end; the three info requests show that the repeated names
// are not looked up a second time.
TEST_F(StoreTest, ListFirmwareEndsWhenTheProgrammerIgnoresTheStartIndex) {
  for (char c : std::string("abcde")) store->Add(Stored(Repeat(c, 19)));
  store->With([](sim::FirmwareStoreState& s) { s.ignoreStartIndex = true; });
  const auto records = tool->ListFirmware();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(ListStarts(*programmer), (std::vector<std::uint16_t>{0, 3}));
  EXPECT_EQ(programmer->RequestsFor(0x61).size(), 3u);
}

TEST_F(StoreTest, EmptyStoreListsNothing) {
  EXPECT_TRUE(tool->ListFirmware().empty());
  EXPECT_EQ(ListStarts(*programmer), (std::vector<std::uint16_t>{0}));
}

// ---------------------------------------------------------------- upload

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  // Multiplying by 7 alone repeats after 256 bytes, which would make the 512-byte chunks look
  // alike. Adding i / 256 separates them: byte 0 is 0, byte 512 is 2, so a chunk stored at the
  // wrong offset is noticed.
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 7 + i / 256);
  return b;
}

TEST_F(StoreTest, UploadSendsChunksAndReportsEachPercentOnce) {
  const Bytes image = Pattern(1300);
  std::vector<int> percents;
  ASSERT_TRUE(tool->UploadFirmware("prog", 0x80000010u, 0x31350A12u, 0xCAFEF00Du, "PY3012", 42, 1700000123u, image,
                                   [&](int p) { percents.push_back(p); }));
  // One report at the start and one after each chunk, rounded down: 512 of 1300 is 39, 1024 is 78,
  // and the last chunk gives 100.
  EXPECT_EQ(percents, (std::vector<int>{0, 39, 78, 100}));
  const auto stored = store->Image("prog");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, image);
  ASSERT_EQ(stored->syncs.size(), 3u);
  const std::uint32_t offsets[] = {0, 512, 1024}, lengths[] = {512, 512, 276};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(stored->syncs[i].offset, offsets[i]);
    EXPECT_EQ(stored->syncs[i].length, lengths[i]);
  }
  EXPECT_EQ(stored->userCode, 42u);
  EXPECT_EQ(stored->addTime, 1700000123u);
  EXPECT_EQ(stored->fileId, 0x80000010u);

  // Nine cache writes per full chunk (eight of 58 bytes, one of 48), each chunk from cache offset 0.
  const auto caches = programmer->RequestsFor(0x0F);
  // 512 bytes take eight writes of 58 and one of 48; the last 276 take four of 58 and one of 44.
  // That makes 23 writes, so index 8 ends the first chunk, 9 starts the second and 22 is the last.
  ASSERT_EQ(caches.size(), 9u + 9u + 5u);
  EXPECT_EQ(caches[8].plain[5], 48);
  EXPECT_EQ(caches[9].plain[1], 0);
  EXPECT_EQ(caches[22].plain[5], 276 - 4 * 58);
  // Create, the chunks, then the user code before the add time.
  const auto commands = StoreCommands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands.front(), 0x62);
  const auto metas = programmer->RequestsFor(0x69);
  ASSERT_EQ(metas.size(), 2u);
  // Byte 1 is the kind of metadata: 3 is the user code, 4 the add time.
  EXPECT_EQ(metas[0].plain[1], 3);
  EXPECT_EQ(metas[1].plain[1], 4);
  EXPECT_EQ(commands.back(), 0x69);
}

TEST_F(StoreTest, TheKeyIsNeverLogged) {
  hidtest::DebugLines debug;
  store->Add(Stored("img"));
  const std::string secret = "Kq7!mZ2#pL9$wX4&";
  programmer->InjectLateReply(0x68, 700);  // one timeout and its debug line on the way
  ASSERT_TRUE(tool->SetFirmwareKey("img", Bytes(secret.begin(), secret.end())));
  EXPECT_EQ(store->Image("img")->key, Bytes(secret.begin(), secret.end()));
  // Proves that the debug lines are being captured and that this command wrote one; without it,
  // the two absence checks below could pass on an empty log.
  EXPECT_NE(debug.joined().find("read timeout"), std::string::npos);
  EXPECT_EQ(debug.joined().find("Kq7"), std::string::npos);
  // The same first three key characters as lower-case hex, in case the request were logged as a
  // byte dump.
  EXPECT_EQ(debug.joined().find("4b7137"), std::string::npos);
}

TEST_F(StoreTest, EmptyUploadIsCreatedAndDescribed) {
  std::vector<int> percents;
  ASSERT_TRUE(tool->UploadFirmware("empty", 0, 0, 0, "", 5, 6, Bytes(), [&](int p) { percents.push_back(p); }));
  // With no chunk to send, only the starting 0 is reported and 100 does not follow.
  EXPECT_EQ(percents, std::vector<int>{0});
  EXPECT_TRUE(store->Image("empty")->syncs.empty());
  EXPECT_EQ(store->Image("empty")->addTime, 6u);
  EXPECT_TRUE(tool->UploadFirmware("empty2", 0, 0, 0, "", 5, 6, Bytes(), nullptr));  // no callback: not called
}

struct UploadFaultRow {
  const char* name;
  // Arranges the fault before the upload starts; it strikes when the upload reaches that command.
  std::function<void(sim::SimProgrammer&)> inject;
  // How the failure reaches the caller: a false result, a CommandException or a
  // ReadTimeoutException.
  enum { kFalse, kCommand, kTimeout } outcome;
};

// Each fault strikes after the create has succeeded. However the upload then ends, by result or by
// exception, the half-made image must be gone. The rows share the name "img", so an image left by
// one row would also make the next create fail.
TEST_F(StoreTest, FailedUploadDeletesTheImageItCreated) {
  const std::vector<UploadFaultRow> rows = {
      {"short cache write", [](sim::SimProgrammer& p) { p.InjectShortCount(0x0F, 10); }, UploadFaultRow::kFalse},
      {"sync refused", [](sim::SimProgrammer& p) { p.InjectStatus(0x66, 16); }, UploadFaultRow::kFalse},
      {"sync failed", [](sim::SimProgrammer& p) { p.InjectStatus(0x66, 1); }, UploadFaultRow::kCommand},
      {"cache status", [](sim::SimProgrammer& p) { p.InjectStatus(0x0F, 11); }, UploadFaultRow::kCommand},
      {"user code refused", [](sim::SimProgrammer& p) { p.InjectStatus(0x69, 16); }, UploadFaultRow::kFalse},
      {"add time silent", [](sim::SimProgrammer& p) {
         p.InjectStatus(0x69, 0);  // the user code passes
         p.InjectSilence(0x69);  // three waits of one request, then the time-out
       },
       UploadFaultRow::kTimeout},
  };
  for (const UploadFaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Keeps the previous row's delete from satisfying the check of the last command below.
    programmer->ClearRequests();
    row.inject(*programmer);
    switch (row.outcome) {
      case UploadFaultRow::kFalse:
        EXPECT_FALSE(tool->UploadFirmware("img", 1, 2, 3, "c", 4, 5, Pattern(1300), nullptr));
        break;
      case UploadFaultRow::kCommand:
        EXPECT_THROW(tool->UploadFirmware("img", 1, 2, 3, "c", 4, 5, Pattern(1300), nullptr), zk::CommandException);
        break;
      case UploadFaultRow::kTimeout:
        EXPECT_THROW(tool->UploadFirmware("img", 1, 2, 3, "c", 4, 5, Pattern(1300), nullptr),
                     zk::ReadTimeoutException);
        break;
    }
    EXPECT_FALSE(store->Image("img"));
    EXPECT_EQ(StoreCommands().back(), 0x65);
  }
}

// The create fails because the name is taken, so the image belongs to someone else: the clean-up
// may delete only what this upload created. The 8 stored bytes and the absence of a delete request
// show it.
TEST_F(StoreTest, UploadThatCannotCreateLeavesTheStoreAlone) {
  store->Add(Stored("img", 8));
  EXPECT_THROW(tool->UploadFirmware("img", 1, 2, 3, "c", 4, 5, Pattern(100), nullptr), zk::CommandException);
  EXPECT_EQ(store->Image("img")->data.size(), 8u);
  EXPECT_TRUE(programmer->RequestsFor(0x65).empty());
}

// Status 1 on a delete would normally throw. During the clean-up that exception must not replace
// the first outcome, so the caller still gets false from the refused sync, and the delete is tried
// just once.
TEST_F(StoreTest, FailureOfTheUndoDoesNotHideTheFailure) {
  programmer->InjectStatus(0x66, 16);
  programmer->InjectStatus(0x65, 1);  // the delete fails too
  EXPECT_FALSE(tool->UploadFirmware("img", 1, 2, 3, "c", 4, 5, Pattern(600), nullptr));
  EXPECT_EQ(programmer->RequestsFor(0x65).size(), 1u);
}

}  // namespace
