/*
 * Checks how settings are read, corrected and saved, along with the baud table and the port list
 * that go with them. Tests that touch files get a folder of their own through FLASHDESK_HOME,
 * which has to be set before SettingsFilePath is asked for the path. Most of them write a file,
 * load it into a SettingsRecord and compare the result with expected values or with the defaults.
 * The rules for single values run in memory, from SettingsToIni through one changed key to
 * ReadSettings. The number, flag, baud and sorting helpers are called directly and need no folder.
 */
#include "app/settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/mcu_catalogue.h"
#include "platform/ini_file.h"
#include "platform/port_catalogue.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t kFirstKey = 0x9000;  // any key: the reader only copies it

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("settings-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by a killed run with the same process id would otherwise bring an old settings
    // file into the test.
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("FLASHDESK_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FLASHDESK_HOME");
    fs::remove_all(home_);
  }
  static void Write(const std::string& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so a load right
    // after it sees all the bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Binary mode keeps each \r\n visible to the exact comparisons. A missing file reads as an empty
  // string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Four ports by default, so stored indexes 0 to 3 count as valid; a test that saves a higher one
  // would get it back as 0.
  static SettingsRecord Load(int portCount = 4) {
    return LoadSettingsFile(SettingsFilePath(), portCount, kFirstKey);
  }
  // The record's own initial values plus the fallback key, which is what a load gives when the
  // file offers nothing usable.
  static SettingsRecord Defaults() {
    SettingsRecord d;
    d.mcuTypeIndex = kFirstKey;
    return d;
  }
  fs::path home_;
};

TEST_F(SettingsTest, FileLivesInTheConfigFolder) {
  EXPECT_EQ(SettingsFilePath(), (home_ / "ZEMRIK_TOOL_CONFIG.ini").string());
}

TEST_F(SettingsTest, RoundTripKeepsEveryValueAndWritesTheKnownFormat) {
  // Each field gets a value other than its default, so a field that is not saved or not read back
  // makes the comparison fail.
  SettingsRecord s;
  s.port = 12;
  s.portIndex = 2;
  s.baud = 115200;
  s.hexDisplay = 1;
  s.packetDisplay = 1;
  // Stored in decimal: 0x2403 is 9219 in the text below.
  s.mcuTypeIndex = 0x2403;
  s.hexSend = 1;
  s.outTimerMs = 75;
  s.sendTimerMs = 250;
  s.bytesPerLine = 16;
  s.autoClear = 1;
  ASSERT_TRUE(SaveSettingsFile(SettingsFilePath(), s));
  EXPECT_EQ(Load(), s);

  // The exact text other copies of the program read: sections in order, one key each, the port as COMn.
  EXPECT_EQ(Read(SettingsFilePath()),
            "[COM端口]\r\n端口=COM12\r\n"
            "[COM_LIST_INDEX]\r\nINDEX=2\r\n"
            "[串口波特率]\r\n波特率=115200\r\n"
            "[HEX显示]\r\nHexDis=1\r\n"
            "[分包显示]\r\nPackageDis=1\r\n"
            "[芯片型号]\r\nMCU_TYPE_INDEX=9219\r\n"
            "[HEX发送]\r\nHexSend=1\r\n"
            "[接收超时]\r\nOutTimer=75\r\n"
            "[定时发送]\r\nSendTimer=250\r\n"
            "[接收每行个数]\r\nRecDisNum=16\r\n"
            "[接收自动清除]\r\nAutoClear=1\r\n");
  // No temporary file is left behind by the atomic save.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home_)) ++files;
  // The settings file is the only entry expected in the folder.
  EXPECT_EQ(files, 1);
}

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
  const SettingsRecord s = Load();
  EXPECT_EQ(s.port, 1);
  EXPECT_EQ(s.portIndex, 0);
  EXPECT_EQ(s.baud, 19200);
  EXPECT_EQ(s.hexDisplay, 0);
  EXPECT_EQ(s.packetDisplay, 0);
  EXPECT_EQ(s.hexSend, 0);
  EXPECT_EQ(s.autoClear, 0);  // the program-wide 1 is overwritten by loading
  EXPECT_EQ(s.mcuTypeIndex, kFirstKey);
  EXPECT_EQ(s.outTimerMs, 50);
  EXPECT_EQ(s.sendTimerMs, 100);
  EXPECT_EQ(s.bytesPerLine, 0);
  EXPECT_FALSE(fs::exists(SettingsFilePath()));  // loading never writes
}

TEST_F(SettingsTest, FirstStartStoresTheFirstCatalogueChipsKey) {
  const McuList chips = LoadMcuCatalogue();
  ASSERT_FALSE(chips.empty());
  const std::uint16_t first = chips.front()->GetTypeIndex();
  // A port count of 0 makes even index 0 invalid, which does no harm here: index 0 and port 1 are
  // the defaults anyway.
  SettingsRecord s = LoadSettingsFile(SettingsFilePath(), 0, first);
  EXPECT_EQ(s.mcuTypeIndex, first);
  // The key has to lead back to the chip it came from, or the next start would choose another one.
  EXPECT_EQ(FindMcuByTypeIndex(chips, static_cast<std::uint16_t>(s.mcuTypeIndex)), chips.front());
  ASSERT_TRUE(SaveSettingsFile(SettingsFilePath(), s));
  platform::IniFile ini;
  ASSERT_TRUE(ini.Load(SettingsFilePath()));
  EXPECT_EQ(ini.Get("芯片型号", "MCU_TYPE_INDEX"), std::to_string(first));
}

TEST_F(SettingsTest, EmptyCatalogueLeavesTheKeyZero) {
  // Without a first chip there is no key to fall back on, so the field stays 0.
  EXPECT_EQ(LoadSettingsFile(SettingsFilePath(), 0, std::nullopt).mcuTypeIndex, 0);
}

// One value in an otherwise complete file; the rest stays at what the file says.
struct ValueCase {
  const char* section;
  const char* key;
  const char* value;
  // Length of the port list that the stored index is checked against.
  int portCount;
  // Looks at the field under test, and for the index cases also at the port, which a bad index
  // resets.
  std::function<void(const SettingsRecord&)> check;
};

// Each row replaces one value in a valid set and checks what is made of it. Numbers are read first
// and judged afterwards, so "0x1234" reads as 0 and then gets the fallback key.
TEST_F(SettingsTest, ParseRulesPerValue) {
  // Ports have to lie in 1 to 127 after three characters are dropped: "COM12" gives 12, while "12"
  // leaves nothing and gives 1. An index outside the list resets index and port together, so
  // INDEX=3 with two ports turns port 9 into 1. A chip key has to fit 16 bits with a low byte
  // under 250: 4857 is 0x12F9, low byte 249, and is kept; 4858 ends in 0xFA, which is 250, and is
  // refused.
  const ValueCase cases[] = {
      {"COM端口", "端口", "COM12", 4, [](auto& s) { EXPECT_EQ(s.port, 12); }},
      {"COM端口", "端口", "COM127", 4, [](auto& s) { EXPECT_EQ(s.port, 127); }},
      {"COM端口", "端口", "COM128", 4, [](auto& s) { EXPECT_EQ(s.port, 1); }},
      {"COM端口", "端口", "COM200", 4, [](auto& s) { EXPECT_EQ(s.port, 1); }},
      {"COM端口", "端口", "COM0", 4, [](auto& s) { EXPECT_EQ(s.port, 1); }},
      {"COM端口", "端口", "COM-3", 4, [](auto& s) { EXPECT_EQ(s.port, 1); }},
      {"COM端口", "端口", "12", 4, [](auto& s) { EXPECT_EQ(s.port, 1); }},    // three characters dropped
      {"COM端口", "端口", "XYZ7", 4, [](auto& s) { EXPECT_EQ(s.port, 7); }},  // whatever they are
      {"COM端口", "端口", "端口端9", 4, [](auto& s) { EXPECT_EQ(s.port, 9); }},  // characters, not bytes
      {"COM端口", "端口", "COM 5x", 4, [](auto& s) { EXPECT_EQ(s.port, 5); }},
      {"COM_LIST_INDEX", "INDEX", "1", 2, [](auto& s) { EXPECT_EQ(s.portIndex, 1); EXPECT_EQ(s.port, 9); }},
      {"COM_LIST_INDEX", "INDEX", "3", 2, [](auto& s) { EXPECT_EQ(s.portIndex, 0); EXPECT_EQ(s.port, 1); }},
      {"COM_LIST_INDEX", "INDEX", "2", 2, [](auto& s) { EXPECT_EQ(s.portIndex, 0); EXPECT_EQ(s.port, 1); }},
      {"COM_LIST_INDEX", "INDEX", "-1", 2, [](auto& s) { EXPECT_EQ(s.portIndex, 0); EXPECT_EQ(s.port, 1); }},
      {"COM_LIST_INDEX", "INDEX", "0", 0, [](auto& s) { EXPECT_EQ(s.portIndex, 0); EXPECT_EQ(s.port, 1); }},
      {"串口波特率", "波特率", "0", 4, [](auto& s) { EXPECT_EQ(s.baud, 19200); }},
      {"串口波特率", "波特率", "57600", 4, [](auto& s) { EXPECT_EQ(s.baud, 57600); }},
      {"串口波特率", "波特率", "12345", 4, [](auto& s) { EXPECT_EQ(s.baud, 12345); }},  // not in the table: kept
      {"串口波特率", "波特率", "-9600", 4, [](auto& s) { EXPECT_EQ(s.baud, 19200); }},
      {"HEX显示", "HexDis", "2", 4, [](auto& s) { EXPECT_EQ(s.hexDisplay, 0); }},
      {"HEX显示", "HexDis", "-1", 4, [](auto& s) { EXPECT_EQ(s.hexDisplay, 1); }},
      {"分包显示", "PackageDis", "1", 4, [](auto& s) { EXPECT_EQ(s.packetDisplay, 1); }},
      {"HEX发送", "HexSend", "7", 4, [](auto& s) { EXPECT_EQ(s.hexSend, 0); }},
      {"接收自动清除", "AutoClear", "0", 4, [](auto& s) { EXPECT_EQ(s.autoClear, 0); }},
      {"芯片型号", "MCU_TYPE_INDEX", "0x1234", 4, [](auto& s) { EXPECT_EQ(s.mcuTypeIndex, kFirstKey); }},
      {"芯片型号", "MCU_TYPE_INDEX", "4858", 4, [](auto& s) { EXPECT_EQ(s.mcuTypeIndex, kFirstKey); }},  // 0x12FA
      {"芯片型号", "MCU_TYPE_INDEX", "4857", 4, [](auto& s) { EXPECT_EQ(s.mcuTypeIndex, 4857); }},      // 0x12F9
      {"芯片型号", "MCU_TYPE_INDEX", "70000", 4, [](auto& s) { EXPECT_EQ(s.mcuTypeIndex, kFirstKey); }},
      {"芯片型号", "MCU_TYPE_INDEX", "-5", 4, [](auto& s) { EXPECT_EQ(s.mcuTypeIndex, kFirstKey); }},
      {"定时发送", "SendTimer", "0", 4, [](auto& s) { EXPECT_EQ(s.sendTimerMs, 100); }},
      {"接收超时", "OutTimer", "0", 4, [](auto& s) { EXPECT_EQ(s.outTimerMs, 50); }},
      {"接收超时", "OutTimer", "-20", 4, [](auto& s) { EXPECT_EQ(s.outTimerMs, 50); }},
      {"接收每行个数", "RecDisNum", "0", 4, [](auto& s) { EXPECT_EQ(s.bytesPerLine, 0); }},
      {"接收每行个数", "RecDisNum", "-4", 4, [](auto& s) { EXPECT_EQ(s.bytesPerLine, 0); }},
  };
  SettingsRecord base;
  // Differs from the default 1, so the index rows can tell a kept port from a reset one.
  base.port = 9;
  // Has to stay valid for the port rows with their four ports; a bad index would reset the port to
  // 1 and hide what those rows test.
  base.portIndex = 1;
  base.baud = 9600;
  base.mcuTypeIndex = 0x0101;
  base.outTimerMs = 30;
  base.sendTimerMs = 40;
  base.bytesPerLine = 8;
  base.hexDisplay = base.packetDisplay = base.hexSend = base.autoClear = 1;
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // Built anew for each row, so no row sees the value that an earlier one set.
    platform::IniFile ini = SettingsToIni(base);
    ini.Set(c.section, c.key, c.value);
    c.check(ReadSettings(ini, c.portCount, kFirstKey));
  }
}

TEST_F(SettingsTest, SendTimerZeroWithSixteenBytesPerLine) {
  // A zero timer is replaced by its default, while the line length beside it is kept: each value
  // is judged by itself.
  Write(SettingsFilePath(), "[定时发送]\nSendTimer=0\n[接收每行个数]\nRecDisNum=16\n");
  const SettingsRecord s = Load();
  EXPECT_EQ(s.sendTimerMs, 100);
  EXPECT_EQ(s.bytesPerLine, 16);
}

TEST_F(SettingsTest, KeysAreFoundWhateverTheirAsciiCaseAndBlanks) {
  // Lower-case section and key names, and blanks around both key and value, still have to match.
  Write(SettingsFilePath(), "[com_list_index]\n index = 2 \n[HEX显示]\nhexdis=1\n");
  const SettingsRecord s = Load();
  EXPECT_EQ(s.portIndex, 2);
  EXPECT_EQ(s.hexDisplay, 1);
}

TEST(ParseDecimalW, ReadsLikeTheWideToLongConversion) {
  // Leading blanks and one sign are accepted, and reading stops at the first character that is no
  // digit: "0x1A" gives 0, "1.5" gives 1. Values beyond 32 bits stick at the int limits even where
  // long is wider. The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an
  // int.
  const struct {
    const wchar_t* text;
    int value;
  } cases[] = {
      {L"42", 42},       {L"  +7", 7},      {L"\t-13abc", -13}, {L"0x1A", 0},
      {L"abc", 0},       {L"", 0},          {L"- 5", 0},        {L"DefaultName", 0},
      {L"99999999999", 2147483647},         {L"-99999999999", -2147483647 - 1},
      {L"1.5", 1},       {L"０１", 0},  // full-width digits are no digits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalW(c.text), c.value) << platform::WideToUtf8(c.text);
}

// 1 and negative numbers count as set, while 0 and anything above 1 count as clear. A plain test
// for non-zero would get 2 and 100 wrong.
TEST(FlagRule, OneAndNegativeSetTheFlag) {
  EXPECT_EQ(FlagFromNumber(1), 1);
  EXPECT_EQ(FlagFromNumber(-1), 1);
  EXPECT_EQ(FlagFromNumber(-100), 1);
  EXPECT_EQ(FlagFromNumber(0), 0);
  EXPECT_EQ(FlagFromNumber(2), 0);
  EXPECT_EQ(FlagFromNumber(100), 0);
}

// --- damaged files ---

TEST_F(SettingsTest, TruncatedFileGivesSavedOrDefaultValuesAtEveryCut) {
  SettingsRecord s;
  s.port = 23;
  s.portIndex = 3;
  s.baud = 460800;
  s.hexDisplay = s.packetDisplay = s.hexSend = s.autoClear = 1;
  s.mcuTypeIndex = 0x1105;
  s.outTimerMs = 20;
  s.sendTimerMs = 999;
  s.bytesPerLine = 32;
  const std::string full = SettingsToIni(s).Serialize();
  const SettingsRecord d = Defaults();
  // The bound is inclusive, so the cuts run from an empty file to the complete one.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE(cut);
    Write(SettingsFilePath(), full.substr(0, cut));
    const SettingsRecord r = Load();
    // A cut inside a number leaves a shorter number; every value is either a prefix-read or the default.
    EXPECT_TRUE(r.port == s.port || r.port == 2 || r.port == d.port);
    // The index has a single digit, so a cut leaves it whole or missing and no third value can
    // appear.
    EXPECT_TRUE(r.portIndex == s.portIndex || r.portIndex == d.portIndex);
    // A cut in 460800 can leave 4 or 46. Such a speed is accepted, because a positive baud is not
    // checked against the table.
    EXPECT_GE(r.baud, 1);
    EXPECT_GE(r.outTimerMs, 1);
    EXPECT_GE(r.sendTimerMs, 1);
    EXPECT_GE(r.bytesPerLine, 0);
    EXPECT_GE(r.mcuTypeIndex, 1);
    EXPECT_LE(r.mcuTypeIndex, 0xFFFF);
    // The low-byte rule holds for shortened keys too. 0x1105 is stored as 4357, whose cuts read as
    // 4, 43 and 435; the last is 0x1B3, with low byte 179.
    EXPECT_LT(r.mcuTypeIndex & 0xFF, 250);
  }
  // The whole file reads back whole.
  Write(SettingsFilePath(), full);
  EXPECT_EQ(Load(), s);
}

TEST_F(SettingsTest, BinaryGarbageGivesDefaultsAndTheNextSaveWritesAFreshFile) {
  // A fixed seed gives the same bytes on each run and platform, since the standard defines this
  // generator's output.
  std::mt19937 rng(1234);
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>(rng() & 0xFF));
  static const char kHidden[] = "\n\0[COM端口]\0端口=COM77\n";  // a line with zero bytes is damage
  // The explicit length is needed because the text holds zero bytes that would end a C string
  // early; the -1 leaves out the terminator. If the damaged line were read, the port would come
  // back as 77.
  garbage.insert(100, std::string(kHidden, sizeof kHidden - 1));
  Write(SettingsFilePath(), garbage);
  EXPECT_EQ(Load(), Defaults());

  SettingsRecord s = Defaults();
  s.port = 5;
  ASSERT_TRUE(SaveSettingsFile(SettingsFilePath(), s));
  // Equality with the freshly serialised text shows that nothing of the garbage was carried over.
  EXPECT_EQ(Read(SettingsFilePath()), SettingsToIni(s).Serialize());
  EXPECT_EQ(Load(), s);
}

TEST_F(SettingsTest, WrongTypesGiveDefaults) {
  // Text that does not start with a number reads as 0, and each value's own rule then turns that
  // into its default; for the flags and the line length, 0 is the default itself.
  Write(SettingsFilePath(),
        "[COM端口]\n端口=serial\n[COM_LIST_INDEX]\nINDEX=first\n[串口波特率]\n波特率=fast\n"
        "[HEX显示]\nHexDis=yes\n[分包显示]\nPackageDis=true\n[芯片型号]\nMCU_TYPE_INDEX=PX10A004S8\n"
        "[HEX发送]\nHexSend=\n[接收超时]\nOutTimer=1e3\n[定时发送]\nSendTimer=\"\"\n"
        "[接收每行个数]\nRecDisNum=many\n[接收自动清除]\nAutoClear=on\n");
  SettingsRecord expected = Defaults();
  expected.outTimerMs = 1;  // "1e3" reads as 1, as the C library would
  EXPECT_EQ(Load(), expected);
}

TEST_F(SettingsTest, OverlongValueIsCutTo99Characters) {
  // 98 blanks then "42": the buffer keeps 99 characters, so only "4" is left to parse.
  Write(SettingsFilePath(), "[串口波特率]\n波特率=\"" + std::string(98, ' ') + "42\"\n");
  // The quotes keep the blanks as part of the value. Without the cut the result would be 42; the 4
  // is accepted because it is positive.
  EXPECT_EQ(Load().baud, 4);
}

TEST_F(SettingsTest, UnwritableFolderFailsAndKeepsTheOldFile) {
  SettingsRecord s = Defaults();
  ASSERT_TRUE(SaveSettingsFile(SettingsFilePath(), s));
  const std::string blocked = (home_ / "not-a-folder").string();
  // A plain file where a folder is needed makes the save fail for every user; permission bits
  // would not stop root.
  Write(blocked, "x");
  EXPECT_FALSE(SaveSettingsFile(blocked + "/ZEMRIK_TOOL_CONFIG.ini", s));
  // The failed save went to another path and must leave the first file's values as they were.
  EXPECT_EQ(Load(), s);
}

// --- baud table ---

TEST(UiBaudTable, FifteenEntriesBothWays) {
  const int bauds[] = {600,    1200,   2400,   4800,   9600,   19200,  38400,  57600,
                       115200, 128000, 230400, 256000, 460800, 921600, 1000000};
  // Checked in both directions, so the table has to be free of duplicates and in this exact order.
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(BaudFromIndex(i), bauds[i]);
    EXPECT_EQ(IndexFromBaud(bauds[i]), i);
  }
  EXPECT_EQ(BaudFromIndex(13), 921600);
  EXPECT_EQ(IndexFromBaud(600), 0);
  // A speed that is not in the table gives index 0, the same as 600, so an index of 0 does not
  // prove a match.
  EXPECT_EQ(IndexFromBaud(300), 0);
  EXPECT_EQ(IndexFromBaud(0), 0);
  // Indexes outside 0 to 14 give 0, which is no speed in the table.
  EXPECT_EQ(BaudFromIndex(-1), 0);
  EXPECT_EQ(BaudFromIndex(15), 0);
}

// --- port list ---

std::vector<std::wstring> Fill(const std::vector<std::wstring>& found, int* count,
                               std::vector<std::wstring> names = std::vector<std::wstring>(256)) {
  *count = FillPortNames(found, names);
  return names;
}

TEST(PortNames, SortedByLengthThenTextWithoutDuplicatesIgnoringCase) {
  int count = 0;
  // Length is compared before text: COM3 has four characters and COM10 five, so COM3 comes first
  // although plain text order would put it last. COM3 and com3 count as one name.
  const auto names = Fill({L"COM10", L"COM3", L"com3", L"COM1"}, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(names[0], L"COM1");
  EXPECT_EQ(names[1], L"COM3");
  EXPECT_EQ(names[2], L"COM10");
  EXPECT_EQ(names[3], L"");
}

TEST(PortNames, SortPortNamesTable) {
  // The sort alone keeps both com2 and COM2; removing duplicates is up to FillPortNames.
  const struct {
    std::vector<std::wstring> in, out;
  } cases[] = {
      {{L"COM11", L"COM2", L"COM10", L"COM9"}, {L"COM2", L"COM9", L"COM10", L"COM11"}},
      {{L"COM3", L"COM10"}, {L"COM3", L"COM10"}},
      {{L"COM10", L"COM3"}, {L"COM3", L"COM10"}},
      {{L"COM127", L"COM12", L"COM1"}, {L"COM1", L"COM12", L"COM127"}},
      {{L"com2", L"COM2"}, {L"COM2", L"com2"}},  // ordinal: upper case first
      {{}, {}},
  };
  // Each case is copied because the sort works in place and the table is const.
  for (auto c : cases) {
    // For the empty case the pointer may be null and the count is 0, so the sort must not touch
    // it.
    SortPortNames(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(PortNames, RefillClearsStaleNamesAndKeepsAtMost256) {
  // Every slot starts with old text, so one that is not rewritten or cleared would show.
  std::vector<std::wstring> names(256, L"stale");
  std::vector<std::wstring> many;
  // Numbers from 1000 up keep all the names at one length, so sorted order is numeric order and
  // the 256 that are kept run from P1000 to P1255.
  for (int i = 0; i < 300; ++i) many.push_back(L"P" + std::to_wstring(1000 + i));
  EXPECT_EQ(FillPortNames(many, names), 256);
  EXPECT_EQ(names.size(), 256u);
  EXPECT_EQ(names[0], L"P1000");
  EXPECT_EQ(names[255], L"P1255");

  // Going from a full list to a single name leaves 255 slots that have to be cleared.
  EXPECT_EQ(FillPortNames({L"COM4"}, names), 1);
  EXPECT_EQ(names[0], L"COM4");
  for (int i = 1; i < 256; ++i) ASSERT_EQ(names[static_cast<std::size_t>(i)], L"") << i;

  std::vector<std::wstring> small;  // grown to the full list
  EXPECT_EQ(FillPortNames({L"COM2", L"COM1"}, small), 2);
  EXPECT_EQ(small.size(), 256u);
  EXPECT_EQ(small[0], L"COM1");
}

TEST_F(SettingsTest, CataloguePortsComeSortedCom3BeforeCom10) {
  // Listed with COM10 first, so the order checked below has to come from sorting.
  Write((home_ / "com_ports.map").string(), "COM10=/dev/pts/98\nCOM3=/dev/pts/97\n");
  std::vector<std::wstring> found;
  for (const platform::ComPort& p : platform::ListComPorts()) found.push_back(platform::Utf8ToWide(p.name));
  std::vector<std::wstring> names;
  const int count = FillPortNames(found, names);
  // -1 stands for not found. Positions are searched for because other ports may stand before or
  // between these two.
  int at3 = -1, at10 = -1;
  for (int i = 0; i < count; ++i) {
    if (names[static_cast<std::size_t>(i)] == L"COM3") at3 = i;
    if (names[static_cast<std::size_t>(i)] == L"COM10") at10 = i;
  }
  // Both have to be found before they are compared: a missing COM3 would leave -1, which is below
  // any position and would pass the order check.
  ASSERT_GE(at3, 0);
  ASSERT_GE(at10, 0);
  EXPECT_LT(at3, at10);
}

}  // namespace
