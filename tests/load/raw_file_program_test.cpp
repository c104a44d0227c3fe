// Programming a raw file through the simulated programmer, as one press of the command-line dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/raw_file_program.h"
#include "tests/hid/hid_test_support.h"
#include "tests/load/load_test_support.h"

namespace {

using loadtest::Chip;
using loadtest::Cmds;
using loadtest::RecordingHost;

// Runs ProgramRawFile against the simulated programmer and compares the requests it sends, the
// flash it leaves, and the log and progress it reports. SetUp prepares a zeroed flash and a
// 1300-byte file; Run makes one press for a given chip, and Target and Erases then read the
// simulator's state and its recorded requests. Faults go in between SetUp and Run. SetUp does not
// touch host, so a test that compares the log over several runs has to clear it.
class RawProgramTest : public hidtest::ProgrammerFixture {
 public:
  // Public, so that the rows' fault functions reach them.
  using hidtest::ProgrammerFixture::home;
  using hidtest::ProgrammerFixture::programmer;

  void SetUp() override {
    ProgrammerFixture::SetUp();
    // The target holds junk: a unit written without its erase keeps zeros where the file has ones.
    programmer->WithState([](sim::ProgrammerState& s) {
      s.targetFlash.assign(8192, 0x00);
      s.unitSizeMode0 = 512;
      // With mode 0 offering a size, the run erases by mode 0;
      // UnitAndEraseModeFollowTheConnectReply covers the other cases.
      s.unitSizeMode1 = 0;
    });
    // 1300 = 512 + 512 + 276, so the file takes three units and the last is partly filled.
    data = loadtest::Pattern(1300);
    path = home.path() + "/prog.bin";
    loadtest::WriteFile(path, data);
  }
  // The name is the same whatever the chip, so the log starts with "PY3012" in every run made
  // here.
  bool Run(const McuPtr& chip) { return ProgramRawFile("PY3012", chip, path, host); }
  sim::Report Target() {
    return programmer->WithState([](sim::ProgrammerState& s) { return s.targetFlash; });
  }
  // (mode, address, count) of every erase request.
  std::vector<std::array<std::uint32_t, 3>> Erases() {
    std::vector<std::array<std::uint32_t, 3>> out;
    for (const auto& r : programmer->RequestsFor(sim::cmd::kErase)) {
      const auto& p = r.plain;
      // plain[0] is the command, so the address starts at byte 2, low byte first: 00 04 00 00 is
      // 1024. The top byte is widened before its shift because a value of 0x80 or more would not
      // fit a signed int.
      out.push_back({p[1], std::uint32_t(p[2] | p[3] << 8 | p[4] << 16 | std::uint32_t(p[5]) << 24),
                     std::uint32_t(p[6] | p[7] << 8)});
    }
    return out;
  }

  RecordingHost host;
  std::vector<std::uint8_t> data;
  std::string path;
};

TEST_F(RawProgramTest, WholePressWritesTheFileUnitByUnitFromAddressZero) {
  const McuPtr chip = Chip({'3', '0'}, 0x2512);
  ASSERT_TRUE(Run(chip));

  using namespace sim::cmd;
  // Open, connect, start event, screen state 4, then erase + cache fill (9 pieces of a 512-byte unit) + write
  // per unit; the last unit is 276 bytes (5 pieces); end event and disconnect.
  std::vector<std::uint8_t> expected = {kInfo, kConnect, kEvent, kScreen};
  for (int pieces : {9, 9, 5}) {
    expected.push_back(kErase);
    expected.insert(expected.end(), std::size_t(pieces), kCacheWrite);
    expected.push_back(kProgram);
  }
  expected.insert(expected.end(), {kEvent, kDisconnect});
  // The whole list is compared, so an extra, missing or reordered request fails the test.
  EXPECT_EQ(Cmds(programmer->Requests()), expected);

  const auto connect = programmer->RequestsFor(kConnect).at(0).plain;
  // Chip code: family-id bytes in bits 24-31 and 16-23, the model below, little-endian on the wire.
  EXPECT_EQ(std::vector<std::uint8_t>(connect.begin() + 1, connect.begin() + 5),
            (std::vector<std::uint8_t>{0x12, 0x25, '0', '3'}));
  EXPECT_EQ(programmer->WithState([](sim::ProgrammerState& s) { return s.chipName + "|" + s.internalName; }),
            "PY3012|PY3012ABCDEF");
  EXPECT_EQ(Erases(), (std::vector<std::array<std::uint32_t, 3>>{{0, 0, 1}, {0, 512, 1}, {0, 1024, 1}}));
  const auto writes = programmer->RequestsFor(kProgram);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2].plain[1] | writes[2].plain[2] << 8, 1024);
  // The last write carries the 276 bytes left of the file, not the full unit of 512.
  EXPECT_EQ(writes[2].plain[9] | writes[2].plain[10] << 8, 276);
  EXPECT_EQ(programmer->WithState([](sim::ProgrammerState& s) { return s.events; }),
            (std::vector<std::uint8_t>{1, 2}));
  const auto screen = programmer->WithState([](sim::ProgrammerState& s) { return s.screen; });
  ASSERT_EQ(screen.size(), 1u);
  EXPECT_EQ(screen[0].sub, 2);
  EXPECT_EQ(screen[0].value, 4u);

  // The flash holds the file and nothing more: the rest of the last unit erased, the units behind untouched.
  const sim::Report t = Target();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), t.begin()));
  EXPECT_TRUE(std::all_of(t.begin() + 1300, t.begin() + 1536, [](auto b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(t.begin() + 1536, t.end(), [](auto b) { return b == 0x00; }));

  EXPECT_EQ(host.Text(), "PY3012\r\n" + path +
                             "\r\n已连接至目标。\r\nflash_size=8192\r\n--> 正在写入目标芯片...\r\ndone.\r\n");
  // Progress is the share of the file written, rounded down: 512 * 100 / 1300 = 39 and 1024 * 100
  // / 1300 = 78.
  EXPECT_EQ(host.Progress(), (std::vector<int>{0, 39, 78, 100}));
}

TEST_F(RawProgramTest, UnitAndEraseModeFollowTheConnectReply) {
  struct Row {
    std::uint16_t mode0, mode1;
    std::uint32_t mode, unit;
  };
  // A mode-0 size of zero moves the run to mode 1 and its size. When both sizes are given, mode 0
  // wins, as in the last row with 1024 against 256.
  for (const Row& row : {Row{0, 256, 1, 256}, Row{0, 128, 1, 128}, Row{1024, 256, 0, 1024}}) {
    SCOPED_TRACE(row.unit);
    programmer->WithState([&](sim::ProgrammerState& s) {
      // Zeros again for each row, otherwise the file left by the row before would satisfy the
      // final compare.
      s.targetFlash.assign(8192, 0x00);
      s.unitSizeMode0 = row.mode0;
      s.unitSizeMode1 = row.mode1;
    });
    programmer->ClearRequests();
    ASSERT_TRUE(Run(Chip({'3', '0'}, 0x2512)));
    const auto erases = Erases();
    // Rounded up: 1300 bytes take 6 units of 256, 11 of 128 or 2 of 1024.
    ASSERT_EQ(erases.size(), (1300 + row.unit - 1) / row.unit);
    EXPECT_EQ(erases.back()[0], row.mode);
    // The last erase starts at the last unit, for example (6 - 1) * 256 = 1280.
    EXPECT_EQ(erases.back()[1], (erases.size() - 1) * row.unit);
    const sim::Report t = Target();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), t.begin()));
  }
}

TEST_F(RawProgramTest, SomeChipsAreErasedOnceUpFront) {
  struct Row {
    std::array<std::uint8_t, 2> family;
    std::uint16_t model;
    bool upFront;
  };
  // The false rows put the same values in the wrong place: 0x12A5 counts through its low byte
  // while 0xA512 does not, and family {0x08, 0x00} counts while {0x00, 0x08} does not.
  const Row rows[] = {
      {{'3', '0'}, 0x12A5, true},  {{'3', '0'}, 0x00C0, true},  {{0x08, 0x00}, 0x1234, true},
      {{'3', '0'}, 0xA512, false}, {{0x00, 0x08}, 0x1234, false}, {{'3', '0'}, 0x12B5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    EXPECT_EQ(ErasesUpFront(*Chip(row.family, row.model)), row.upFront);
  }

  const McuPtr chip = Chip({0x08, 0x00}, 0x1234);
  ASSERT_TRUE(Run(chip));
  // One erase of all the units the file needs, before the first cache fill.
  EXPECT_EQ(Erases(), (std::vector<std::array<std::uint32_t, 3>>{{0, 0, 3}}));
  const auto cmds = Cmds(programmer->Requests());
  // Entries 0 to 3 are the info, connect, event and screen requests that open each run, so entry 4
  // is the first one after them.
  EXPECT_EQ(cmds[4], sim::cmd::kErase);
  EXPECT_EQ(cmds[5], sim::cmd::kCacheWrite);
  const sim::Report t = Target();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), t.begin()));
  EXPECT_NE(host.Text().find("flash_size=8192\r\n--> 正在擦除Flash...--> 正在写入目标芯片...\r\n"),
            std::string::npos);
}

TEST_F(RawProgramTest, FailuresSayWhatWentWrong) {
  struct Row {
    const char* name;
    std::function<void(RawProgramTest&)> fault;
    std::string tail;          // the log after the name and path lines
    bool traffic;              // any request reached the programmer
  };
  const Row rows[] = {
      {"no programmer", [](RawProgramTest& t) { sim::HidBus::Instance().Unplug(*t.programmer); },
       "没有发现下载器。", false},
      {"no version text",
       [](RawProgramTest& t) { t.programmer->WithState([](sim::ProgrammerState& s) { s.versionText = ""; }); },
       "打开下载器失败。", true},
      {"connect refused", [](RawProgramTest& t) { t.programmer->InjectStatus(sim::cmd::kConnect, 1); },
       "--> 编程失败，错误：操作失败。\r\ndone.\r\n", true},
      {"short cache write",
       [](RawProgramTest& t) { t.programmer->InjectShortCount(sim::cmd::kCacheWrite, 20); },
       "已连接至目标。\r\nflash_size=8192\r\n--> 正在写入目标芯片...\r\n--> 编程失败。\r\ndone.\r\n", true},
      {"missing file", [](RawProgramTest& t) { t.path = t.home.path() + "/none.bin"; }, "--> 请先加载固件。\r\n",
       false},
      {"empty file",
       [](RawProgramTest& t) {
         t.path = t.home.path() + "/empty.bin";
         loadtest::WriteFile(t.path, {});
       },
       "--> 请先加载固件。\r\n", false},
      {"a FIFO, never opened",
       [](RawProgramTest& t) {
         // Opening a FIFO for reading blocks until a writer comes, so the run has to refuse it by
         // its file type or this row would hang.
         t.path = t.home.path() + "/fifo.bin";
         ASSERT_EQ(0, ::mkfifo(t.path.c_str(), 0600));
       },
       "--> 请先加载固件。\r\n", false},
      {"file larger than any chip",
       [](RawProgramTest& t) {
         t.path = t.home.path() + "/huge.bin";
         loadtest::WriteFile(t.path, {});
         // Extends the empty file to one byte over the limit without writing the contents. This
         // size is refused with no request sent, while 8193 bytes for an 8192-byte chip are
         // refused only after the connect.
         std::filesystem::resize_file(t.path, kMaxRawFileSize + 1);
       },
       "--> 程序文件过大，超出芯片的FLASH容量！\r\n", false},
      {"file larger than the chip",
       [](RawProgramTest& t) { loadtest::WriteFile(t.path, loadtest::Pattern(8193)); },
       "已连接至目标。\r\nflash_size=8192\r\n--> 程序文件过大，超出芯片的FLASH容量！\r\ndone.\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a new setup, so a changed path, an unplugged programmer or an injected
    // fault does not reach the next row.
    SetUp();
    row.fault(*this);
    // host keeps its text across SetUp, so the row before would otherwise show in this log.
    host.Clear();
    EXPECT_FALSE(Run(Chip({'3', '0'}, 0x2512)));
    // path is read after the fault, so a row that replaced it expects its own path in the log.
    EXPECT_EQ(host.Text(), "PY3012\r\n" + path + "\r\n" + row.tail);
    EXPECT_EQ(!programmer->Requests().empty(), row.traffic);
    // Nothing was programmed, except that the short write stopped in its first unit.
    EXPECT_TRUE(programmer->RequestsFor(sim::cmd::kProgram).empty());
    // This fault comes after the start event, so the run still has to send the end event and
    // disconnect although it failed.
    if (std::string(row.name) == "short cache write") {
      EXPECT_EQ(programmer->WithState([](sim::ProgrammerState& s) { return s.events; }),
                (std::vector<std::uint8_t>{1, 2}));
      EXPECT_FALSE(programmer->WithState([](sim::ProgrammerState& s) { return s.connected; }));
    }
    TearDown();
  }
  // The last row has already torn the fixture down, and gtest will call TearDown once more, so it
  // is set up again.
  SetUp();
}

TEST_F(RawProgramTest, NoChipIsRefusedBeforeTheFileOrTheProgrammer) {
  EXPECT_FALSE(ProgramRawFile("NOPE", nullptr, path, host));
  // The message carries the name passed in, since there is no chip to ask. This refusal ends
  // without a line end and without "done.".
  EXPECT_EQ(host.Text(), "NOPE\r\n" + path + "\r\n无效的芯片型号[NOPE]，请选择正确的芯片型号，单击“烧录”。");
  EXPECT_TRUE(programmer->Requests().empty());
}

TEST_F(RawProgramTest, ALaterUnitFailingStopsTheLoopAndIsAFailure) {
  // The second unit's write is refused by the programmer: a device status throws, the run says so.
  programmer->SetHandler(sim::cmd::kErase, [n = 0](sim::SimProgrammer::Call& c) mutable {
    // The fields have to be read in their wire order, mode, address and count, before End.
    c.in.U8(), c.in.U32(), c.in.U16(), c.in.End();
    return sim::SimProgrammer::Answer(sim::cmd::kErase, ++n == 2 ? 11 : 0);
  });
  EXPECT_FALSE(Run(Chip({'3', '0'}, 0x2512)));
  // The first unit was written; the second stopped at its erase, and the third was not tried.
  EXPECT_EQ(programmer->RequestsFor(sim::cmd::kProgram).size(), 1u);
  EXPECT_NE(host.Text().find("--> 编程失败，错误："), std::string::npos);
  EXPECT_TRUE(host.Text().ends_with("\r\ndone.\r\n"));
}

}  // namespace
