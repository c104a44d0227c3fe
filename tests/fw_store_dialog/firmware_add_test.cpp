// The firmware store's work below the window: names, user codes, verify codes, the listing and one add
// against the simulated programmer's store.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device/zemrik_tool.h"
#include "engine/online_program.h"
#include "tests/fw_store_dialog/fw_store_test_support.h"

namespace {

using storetest::RecordingAddHost;

// The rules of the store are tested as plain functions first, then whole adds and listings through
// a tool found on the simulated bus. An add takes a file from disk into the programmer's simulated
// store; the tests then compare the stored image, the events recorded by host and the requests the
// programmer received. A failure is injected before the call it should disturb. The host keeps its
// events for the whole test, so a test that adds more than once clears them in between.
TEST(FirmwareStoreRules, NamesUserCodesAndFileKinds) {
  const std::pair<const char*, const char*> names[] = {
      {"/home/u/app.v2.hex", "app.v2"}, {"C:\\work\\fw\\main.bin", "main"}, {"mixed\\dir/last.zkb", "last"},
      {"plain.zkp", "plain"},           {"/tmp/.bin", ""},                  {"noext", "noext"},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(FirmwareNameOfPath(path), name) << path;

  // 4294967295 is the largest 32-bit value and is accepted; one more is refused rather than
  // wrapped to 0. Empty text counts as code 0, while a sign or a leading space is refused.
  const std::pair<const char*, std::optional<std::uint32_t>> codes[] = {
      {"", 0u},           {"0", 0u}, {"123", 123u}, {"4294967295", 0xFFFFFFFFu}, {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& [text, want] : codes) {
    // Starts at 7, a value that no row expects, so a parse that yields 0 has to write the 0 itself
    // to pass.
    std::uint32_t got = 7;
    EXPECT_EQ(ParseUserCode(text, got), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(got, *want) << text;
    }
  }

  for (const char* ok : {"a.hex", "B.HEX", "c.Bin", "d.zkb", "e.ZKP"}) EXPECT_TRUE(IsFirmwareFilePath(ok)) << ok;
  for (const char* bad : {"a.txt", "a.hex.txt", "hex", "a.zk"}) EXPECT_FALSE(IsFirmwareFilePath(bad)) << bad;

  // Four program bytes in a flash of 8: 1+2+3+4 = 10, four times 0xFF for the unused bytes = 1020,
  // and 2*8+1 = 17 give 1047, which is 0x417. With no flash only the final one remains.
  EXPECT_EQ(FirmwareVerifyCode({1, 2, 3, 4}, 8), 0x417u);
  EXPECT_EQ(FirmwareVerifyCode({}, 0), 1u);

  for (const char* v : {"1.0.2.5", "1.0.3.0", "2.0.0.0"}) EXPECT_TRUE(FirmwareStoreVersionAccepted(v)) << v;
  for (const char* v : {"1.0.2.4", "0.9.9.9", "", "v1.0.2.5x"}) EXPECT_FALSE(FirmwareStoreVersionAccepted(v)) << v;
}

TEST(FirmwareStoreRules, AddTimeInLocalTimeWithUnpaddedDate) {
  const char* old = std::getenv("TZ");
  // Copied into a string, because the setenv call below may change or free the text that getenv
  // returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // A non-fatal check, so the time zone is restored even when it fails.
  EXPECT_EQ(FormatAddTime(1704423845), "2024-1-5 03:04:05");
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

class FirmwareAddTest : public storetest::StoreFixture {
 public:
  // The base must run first, since it prepares the programmer that the tool search has to find.
  // When gtest makes the call, a failed ASSERT here keeps the test body from running.
  void SetUp() override {
    StoreFixture::SetUp();
    tool = zk::FindFirstZemrikTool();
    ASSERT_TRUE(tool);
    chip = FindMcuByName("PX10B008S8");
    other = FindMcuByName("PX11B008S8");
    ASSERT_TRUE(chip && other);
  }
  bool Add(const std::string& path, std::uint32_t userCode = 0, McuPtr with = nullptr) {
    return AddFirmwareFile(*tool, path, userCode, with ? with : chip, host);
  }
  bool LinkOpen() { return tool->link && tool->link->IsOpen(); }

  std::shared_ptr<zk::ZEMRIKTool> tool;
  McuPtr chip, other;
  RecordingAddHost host;
};

TEST_F(FirmwareAddTest, APlainFileIsStoredWithItsFieldsAndBecomesActive) {
  const auto data = storetest::Pattern(1300);
  ASSERT_TRUE(Add(storetest::WriteFile(Path("blink.bin"), data), 4242));

  const auto image = store->Image("blink");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->data, data);
  EXPECT_EQ(image->fileId, 0u);
  EXPECT_EQ(image->chipCode, ChipCodeOf(*chip));
  EXPECT_EQ(image->chipName, "PX10B008S8");
  // Worked out by hand rather than with the tested function: 1300 file bytes, then 0xFF up to the
  // end of the flash.
  std::uint32_t sum = 2 * chip->flashSize + 1;
  for (std::size_t i = 0; i < chip->flashSize; ++i) sum += i < data.size() ? data[i] : 0xFF;
  EXPECT_EQ(image->verifyCode, sum);
  EXPECT_EQ(image->userCode, 4242u);
  EXPECT_EQ(image->addTime, 1700000000u);
  EXPECT_EQ(image->targetName, chip->internalName);
  EXPECT_FALSE(image->key) << "a plain file has no key";
  EXPECT_EQ(store->With([](sim::FirmwareStoreState& s) { return s.active; }), "blink");
  // One step per 512-byte chunk, rounded down: 512 of 1300 is 39 percent, 1024 of 1300 is 78, and
  // the last 276 bytes make 100.
  EXPECT_EQ(host.progress, (std::vector<int>{0, 39, 78, 100}));
  EXPECT_EQ(host.events, (std::vector<std::string>{"refresh", "log --> 固件添加成功。"}));
  EXPECT_FALSE(LinkOpen()) << "the link is closed after the add";
}

TEST_F(FirmwareAddTest, AHexFileIsStoredDecoded) {
  // Four bytes at address 0 and one record end.
  const std::string hex = ":0400000001020304F2\n:00000001FF\n";
  // F2 is the record's checksum: 0x04 + 1 + 2 + 3 + 4 + 0xF2 is 0x100, whose low byte is 0. Only
  // the four data bytes may reach the store.
  ASSERT_TRUE(Add(storetest::WriteFile(Path("four.hex"), std::vector<std::uint8_t>(hex.begin(), hex.end()))));
  EXPECT_EQ(store->Image("four")->data, (sim::Report{1, 2, 3, 4}));
}

TEST_F(FirmwareAddTest, AnEncryptedFileCarriesItsOwnChipKeyLimitAndRollingCode) {
  WriterSettings s;
  s.write_limit_num_enable = 1;
  s.write_num_max = 500;
  s.m_bRollingCodeEnable = 1;
  s.m_nRollingCodeStart = 77;
  const auto data = storetest::Pattern(700);
  const std::string path = storetest::WriteFile(Path("secret.zkb"), storetest::ZkbFor(*other, data, s));
  ProgramFileInfo info;
  // Reads the file back for its id, which the test did not choose; the stored entry and the limit
  // table are both checked against it.
  ASSERT_TRUE(ReadEncryptedProgramFile(path, info));

  hidtest::DebugLines debug;
  ASSERT_TRUE(Add(path, 1, chip)) << testing::PrintToString(host.events);
  const auto image = store->Image("secret");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->data, data) << "the body deciphered";
  EXPECT_EQ(image->chipName, other->name) << "the file's chip, not the one chosen";
  EXPECT_EQ(image->chipCode, ChipCodeOf(*other));
  EXPECT_EQ(image->fileId, info.file_id);
  EXPECT_EQ(image->userCode, 77u) << "the rolling code replaces the user code";
  ASSERT_TRUE(image->key);
  EXPECT_EQ(std::string(image->key->begin(), image->key->end()), storetest::kFileKey);
  const auto limits = store->With([](sim::FirmwareStoreState& st) { return st.limits; });
  ASSERT_EQ(limits.count(info.file_id), 1u);
  EXPECT_EQ(limits.at(info.file_id).maxCount, 500u);
  EXPECT_EQ(debug.joined().find(storetest::kFileKey), std::string::npos) << "the key is never logged";
}

TEST_F(FirmwareAddTest, AWriterBoundFileNeedsItsProgrammer) {
  WriterSettings s;
  s.writer_ID_limit_enable = 1;
  s.m_nWriterIdLength = 8;
  s.write_id_num = 20240002;  // the programmer's serial number is 20240001
  const std::string path = storetest::WriteFile(Path("bound.zkb"), storetest::ZkbFor(*chip, storetest::Pattern(64), s));
  EXPECT_FALSE(Add(path));
  EXPECT_EQ(host.events, (std::vector<std::string>{"box 253"}));
  EXPECT_EQ(store->With([](sim::FirmwareStoreState& st) { return st.creates; }), 0);

  s.write_id_num = 20240001;
  storetest::WriteFile(path, storetest::ZkbFor(*chip, storetest::Pattern(64), s));
  host.events.clear();
  EXPECT_TRUE(Add(path));
  EXPECT_TRUE(store->Image("bound"));
}

TEST_F(FirmwareAddTest, RefusalsAndFailuresLeaveNoEntryBehind) {
  struct Row {
    const char* name;
    std::function<std::string(FirmwareAddTest&)> arrange;  // returns the path to add
    std::string event;
    bool traffic;  // anything beyond opening reached the programmer
  };
  const auto plain = [](FirmwareAddTest& t) {
    return storetest::WriteFile(t.Path("app.bin"), storetest::Pattern(1300));
  };
  // With traffic false, the file, the version or the name stops the add before anything but the
  // opening request goes out. With traffic true a chunk fails, and no partial entry may stay.
  // Status 11 on a chunk gives a red log line, status 1 a box with the error's text.
  const Row rows[] = {
      {"missing file", [](FirmwareAddTest& t) { return t.Path("none.bin"); }, "box 254", false},
      {"empty file", [](FirmwareAddTest& t) { return storetest::WriteFile(t.Path("e.bin"), {}); }, "box 254", false},
      {"empty stem", [](FirmwareAddTest& t) { return storetest::WriteFile(t.Path(".bin"), {1, 2}); }, "box 254",
       false},
      {"larger than the flash",
       [](FirmwareAddTest& t) { return storetest::WriteFile(t.Path("big.bin"), storetest::Pattern(8193)); },
       "box 175", false},
      {"bad encrypted file",
       [](FirmwareAddTest& t) { return storetest::WriteFile(t.Path("bad.zkb"), storetest::Pattern(600)); },
       "box 254", false},
      {"old firmware",
       [&](FirmwareAddTest& t) {
         t.programmer->WithState([](sim::ProgrammerState& s) { s.versionText = "1.0.2.4"; });
         return plain(t);
       },
       "box 267", false},
      {"cannot open",
       [&](FirmwareAddTest& t) {
         t.programmer->WithState([](sim::ProgrammerState& s) { s.versionText = ""; });
         return plain(t);
       },
       "box 133", false},
      {"chunk refused",
       [&](FirmwareAddTest& t) {
         t.programmer->InjectStatus(sim::cmd::kFwSync, 11);
         return plain(t);
       },
       "red --> 固件添加失败。", true},
      {"device failure while syncing",
       [&](FirmwareAddTest& t) {
         t.programmer->InjectStatus(sim::cmd::kFwSync, 1);
         return plain(t);
       },
       "box 258: 操作失败。", true},
      {"name too long",
       [](FirmwareAddTest& t) {
         return storetest::WriteFile(t.Path(std::string(33, 'n') + ".bin"), storetest::Pattern(10));
       },
       "box 258: 固件名称太长。", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Sets the simulated device up afresh for each row, so that an injected status or version does
    // not reach the next one. Tearing down first keeps the calls paired, as gtest sets up once
    // before the body and tears down once after it. This does not renew host, hence the clear at
    // the end of the loop.
    TearDown();
    SetUp();
    const std::string path = row.arrange(*this);
    programmer->ClearRequests();
    EXPECT_FALSE(Add(path));
    EXPECT_EQ(host.events, std::vector<std::string>{row.event});
    EXPECT_TRUE(store->Names().empty()) << "no entry is left in the store";
    bool sent = false;
    // kInfo belongs to opening the link, so it does not count as traffic.
    for (const auto& r : programmer->Requests()) sent |= r.command != sim::cmd::kInfo;
    EXPECT_EQ(sent, row.traffic);
    EXPECT_FALSE(LinkOpen());
    host.events.clear();
  }
}

// A failed add removes the entry it made. With the name already taken it made none, and the same
// clean-up would delete the older program; the stored data, the active name and the absence of
// delete requests rule that out.
TEST_F(FirmwareAddTest, AFileOfAStoredNameLeavesTheStoredEntryAlone) {
  sim::StoredImage kept;
  kept.name = "blink";
  kept.chipCode = ChipCodeOf(*chip);
  kept.data = {9, 8, 7};
  store->Add(kept);
  store->With([](sim::FirmwareStoreState& s) { s.active = "blink"; });

  EXPECT_FALSE(Add(storetest::WriteFile(Path("blink.bin"), storetest::Pattern(300))));
  EXPECT_EQ(host.events, std::vector<std::string>{"box 258: 固件已存在。"});
  EXPECT_EQ(store->Names(), std::vector<std::string>{"blink"});
  EXPECT_EQ(store->With([](sim::FirmwareStoreState& s) { return s.active; }), "blink");
  const auto image = store->Image("blink");
  ASSERT_TRUE(image) << "the stored program is not deleted";
  EXPECT_EQ(image->data, (sim::Report{9, 8, 7}));
  EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kFwDelete).empty());
  EXPECT_FALSE(LinkOpen());
}

TEST_F(FirmwareAddTest, AKeyOrLimitThatCannotBeSetRemovesTheNewEntry) {
  const std::string path =
      storetest::WriteFile(Path("k.zkb"), storetest::ZkbFor(*chip, storetest::Pattern(100), WriterSettings{}));
  struct Row {
    std::uint8_t command, status;
    std::string event;
  };
  // The rows need no new set-up: each failed add leaves the store empty, so the name k is free for
  // the next one.
  for (const Row& row : {Row{sim::cmd::kFwSetKey, 16, "box 265"}, Row{sim::cmd::kFwSetLimit, 16, "box 265"},
                         Row{sim::cmd::kFwSetKey, 1, "box 258: 操作失败。"}}) {
    SCOPED_TRACE(row.event);
    programmer->InjectStatus(row.command, row.status);
    host.events.clear();
    EXPECT_FALSE(Add(path));
    EXPECT_EQ(host.events, std::vector<std::string>{row.event});
    EXPECT_TRUE(store->Names().empty());
  }
}

TEST_F(FirmwareAddTest, TheListingIsSortedOldestFirstBehindTheVersionGate) {
  for (auto [name, time] : {std::pair{"c", 300u}, {"a", 100u}, {"b", 200u}}) {
    sim::StoredImage image;
    image.name = name;
    image.addTime = time;
    image.chipCode = 0x4131'1080;
    image.data = {1, 2, 3};
    store->Add(image);
  }
  StoreListing listing = ReadFirmwareStore(*tool);
  ASSERT_EQ(listing.result, StoreListing::kOk);
  std::vector<std::string> names;
  for (const auto& e : listing.entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  // The model is the low half of the chip code: 0x41311080 & 0xFFFF is 0x1080.
  EXPECT_EQ(listing.entries[0].model, 0x1080);
  EXPECT_FALSE(LinkOpen());

  programmer->InjectStatus(sim::cmd::kFwInfo, 5);
  listing = ReadFirmwareStore(*tool);
  EXPECT_EQ(listing.result, StoreListing::kFailed);
  EXPECT_FALSE(listing.error.empty());
  EXPECT_FALSE(LinkOpen());

  // Version text that cannot be read counts as too old, whereas empty text makes the opening
  // itself fail, which is a different result.
  programmer->WithState([](sim::ProgrammerState& s) { s.versionText = "garbage"; });
  EXPECT_EQ(ReadFirmwareStore(*tool).result, StoreListing::kVersionTooLow);
  programmer->WithState([](sim::ProgrammerState& s) { s.versionText = ""; });
  EXPECT_EQ(ReadFirmwareStore(*tool).result, StoreListing::kCannotOpen);
}

}  // namespace
