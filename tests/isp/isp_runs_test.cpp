// Whole runs of each family on the virtual clock: program, read, verify, write model, and the read-back
// compare, against simulated chips that check every frame and keep their own flash.
#include <gtest/gtest.h>

#include <regex>

#include "engine/flash_image.h"
#include "engine/program_file_io.h"
#include "platform/text.h"
#include "engine/isp_constants.h"
#include "engine/mcu_catalogue.h"
#include "tests/isp/isp_rig.h"
#include "res/string_ids.h"

namespace isp_test {
namespace {

using chipsim::BootloaderChip;
using chipsim::ShortKey;

// The log with times blanked, so sequences compare exactly.
std::vector<std::string> Normalised(const Rig& rig) {
  std::vector<std::string> out;
  // Matches only numbers with a decimal point, so "used: 1.234s" becomes "used: Ts", while whole
  // numbers stay and are compared.
  static const std::regex number(R"(\d+\.\d+)");
  for (const auto& t : rig.Texts()) out.push_back(std::regex_replace(t, number, "T"));
  return out;
}

// Requests of the chip that write XDATA block 0 (the loader's first block).
int LoaderBlock0Writes(const BootloaderChip& chip) {
  // The position after the four leading bytes takes 4 bytes in family 0x500 and 3 in the others.
  const std::size_t width = chip.Config().family == 0x500 ? 4 : 3;
  int n = 0;
  for (const auto& s : chip.Requests()) {
    // The length is tested before byte 3 is read: with width 3 a frame needs at least 7 bytes.
    // Byte 3 holds the region, 0x04 for XDATA.
    if (s.key != ShortKey(0x06) || s.frame.size() < 4 + width || s.frame[3] != 0x04) continue;
    if (std::all_of(s.frame.begin() + 4, s.frame.begin() + 4 + static_cast<std::ptrdiff_t>(width),
                    [](std::uint8_t b) { return b == 0; }))
      ++n;
  }
  return n;
}

struct ProgramCase {
  const char* name;
  std::uint16_t key;
  std::size_t bytes;
  std::vector<std::string> log;  // times as T
};

class ProgramRun : public ::testing::TestWithParam<ProgramCase> {};

// Presses Program, lets the virtual clock carry the run to its end and then compares what the chip
// recorded with what the engine was given. The peer is read after the run, when its request list
// is complete.
TEST_P(ProgramRun, WritesTheWholeImageLogsEachStepAndEndsClean) {
  const auto& c = GetParam();
  Rig rig(MakeChip(c.key), c.key);
  rig.LoadProgram(TestImage(c.bytes, c.key));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  auto& chip = rig.Peer<BootloaderChip>();
  // Compares the whole capacity: behind the program the chip has to hold the 0xFF that LoadProgram
  // filled in.
  EXPECT_TRUE(chip.flash == g_flashImage) << "the chip's flash differs from the image";
  EXPECT_EQ(Normalised(rig), c.log) << rig.Dump();
  EXPECT_EQ(chip.endFrames, 1);
  // The announced length is the program's own, not padded to blocks: 5000 for the first case,
  // though 40 blocks make 5120.
  EXPECT_EQ(chip.setupLength, c.bytes);
  const std::uint16_t family = c.key & 0x0F00;
  if (family <= 0x500) {
    // Block 0 of the loader: once for family 0x000, twice (the status of the first starts the loader) for 0x200-0x500.
    EXPECT_EQ(LoaderBlock0Writes(chip), family == 0x100 ? 0 : (family == 0x000 ? 1 : 2));
  }
  // Sync at 1200 baud, everything after it at the agreed 115200.
  ASSERT_FALSE(chip.Requests().empty());
  EXPECT_EQ(chip.Requests().front().baud, 1200u);
  EXPECT_EQ(chip.Requests().back().baud, 115200u);
  EXPECT_EQ(rig.dlg.progPos, 100);
  // Program asks for the file once more; the fake has no reload function here, so it reports
  // success and leaves the image as it was.
  EXPECT_EQ(rig.dlg.reloads, 1);
}

// The lines are compared whole, so the trailing blanks and the double blank in kLoaderDone matter.
// T stands where Normalised has replaced a time.
const std::string kSync = "--> In synchronization...";
const std::string kConnected = "--> Connected to the target chip.";
const std::string kCheckModel = "--> Checking the MCU model... ";
const std::string kEraseChip = "--> Erasing the target chip... ";
const std::string kProgramming = "--> Programming...";
const std::string kCompleted = "--> Programming completed!";
const std::string kVerifying = "--> Verifying...";
const std::string kVerified = "--> Verification successful.";
const std::string kTime = "--> Time consumption: Ts";
const std::string kLoaderDone = "-->  Erasing flash...";
const std::string kUpgradeEnd = "--> Upgrade finished, time used: Ts";

// Families 0x000 and 0x100 log a verification; 0x200 to 0x500 show the loader's line and end
// without one. Sizes 16384, 18432 and 65536 fill the chip, while 5000, 20000 and 1000 end inside a
// block.
INSTANTIATE_TEST_SUITE_P(
    Families, ProgramRun,
    ::testing::Values(
        ProgramCase{"f000", kKey000, 5000,
                    {kSync, kConnected, kCheckModel, kEraseChip, kProgramming, kCompleted, kVerifying, kVerified, kTime}},
        ProgramCase{"f100", kKey100, 16384,
                    {kSync, kConnected, kCheckModel, kEraseChip, kProgramming, kCompleted, kVerifying, kVerified, kTime}},
        ProgramCase{"f200", kKey200, 20000,
                    {kSync, kConnected, kCheckModel, kLoaderDone, kEraseChip, kProgramming, kCompleted, kUpgradeEnd}},
        ProgramCase{"f300", kKey300, 18432,
                    {kSync, kConnected, kCheckModel, kLoaderDone, kEraseChip, kProgramming, kCompleted, kUpgradeEnd}},
        ProgramCase{"f400", kKey400, 1000,
                    {kSync, kConnected, kCheckModel, kLoaderDone, kEraseChip, kProgramming, kCompleted, kUpgradeEnd}},
        ProgramCase{"f500_64K", kKey500, 65536,
                    {kSync, kConnected, kCheckModel, kLoaderDone, kEraseChip, kProgramming, kCompleted, kUpgradeEnd}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::uint16_t key;
  std::uint64_t length;  // bytes kept
};

class ReadRun : public ::testing::TestWithParam<ReadCase> {};

// The content is put straight into the simulated flash, so the read is tested without a program
// run before it.
TEST_P(ReadRun, ReadsTheWholeClassShowsItAndComparesIt) {
  const auto& c = GetParam();
  Rig rig(MakeChip(c.key), c.key);
  auto& chip = rig.Peer<BootloaderChip>();
  const Bytes content = TestImage(chip.flash.size(), 77);
  chip.flash = content;
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.engine->m_nReadLength, c.length);
  // The buffer may be longer than the data kept; this check stops the comparison below from
  // reading past its end.
  ASSERT_GE(g_readBackBuffer.size(), c.length);
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.length),
                         g_readBackBuffer.begin()));
  EXPECT_EQ(rig.dlg.readBackShown, c.length);
  const std::uint32_t sum = ByteSumChecksum(content.data(), c.length);
  EXPECT_EQ(rig.engine->m_nReadChecksum, sum);
  char line[128];
  // Rebuilds the expected log line: eight hexadecimal digits, then kilobytes with three decimals,
  // so 18432 bytes read as 18.000 KB.
  std::snprintf(line, sizeof line, "--> Verify Code: %.8x File Size: %.3f KB", sum, c.length / 1024.0);
  EXPECT_TRUE(rig.HasText(line)) << rig.Dump();
  EXPECT_EQ(rig.dlg.bufferPage, 1);
  // Indexing the map creates a missing entry as false, so a control that was not touched fails
  // here.
  EXPECT_TRUE(rig.dlg.enabled[1008]);
  EXPECT_TRUE(rig.dlg.enabled[1005]);
  EXPECT_TRUE(rig.HasText("--> Read enabled!"));
  EXPECT_EQ(g_readBackValid, 1);

  // Compare with an image that equals the chip, then with one that differs in its last compared byte.
  g_flashImage = content;
  // The compare uses the buffers in memory and finishes inside the call, so RunToEnd is not
  // needed.
  rig.engine->OnBnClickedButtonVerify();
  EXPECT_TRUE(rig.HasLine("--> Verification successful.", false)) << rig.Dump();
  // Flipping all bits surely changes the byte; at the last index it shows that the compare runs to
  // the very end.
  g_flashImage[c.length - 1] ^= 0xFF;
  rig.dlg.log.clear();
  rig.engine->OnBnClickedButtonVerify();
  EXPECT_TRUE(rig.HasLine("--> The verify failed.", true)) << rig.Dump();
  EXPECT_FALSE(rig.dlg.busy);
}

INSTANTIATE_TEST_SUITE_P(Classes, ReadRun,
                         ::testing::Values(ReadCase{"f000_8K", kKey000, 8192}, ReadCase{"f100_16K", kKey100, 16384},
                                           ReadCase{"f200_32K", kKey200, 32768}, ReadCase{"f300_18K", kKey300, 18432},
                                           ReadCase{"f400_4K", kKey400, 4096}, ReadCase{"f500_64K", kKey500, 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadRun, FourKilobytesWithEepromReads36Blocks) {
  Rig rig(MakeChip(kKey9000, {}), kKey9000);
  auto& chip = rig.Peer<BootloaderChip>();
  // Replaces the 4096 bytes from the catalogue by 4096 + 512, which makes 36 blocks of 128.
  chip.flash = TestImage(4608, 5);  // flash and EEPROM as the chip keeps them
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  EXPECT_EQ(rig.engine->m_nReadLength, 4608u);
  EXPECT_EQ(chip.Count(ShortKey(0x08)), 36);
  EXPECT_TRUE(std::equal(chip.flash.begin(), chip.flash.end(), g_readBackBuffer.begin()));
}

TEST(ReadRun, SaveWritesTheBytesReadBack) {
  Rig rig(MakeChip(kKey500), kKey500);
  auto& chip = rig.Peer<BootloaderChip>();
  chip.flash = TestImage(65536, 9);
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd());
  const std::string path = rig.home.path() + "/saved.bin";
  rig.dlg.savePath = platform::Utf8ToWide(path);
  rig.engine->OnBnClickedButtonSave();
  EXPECT_EQ(rig.dlg.saveNames, (std::vector<std::wstring>{L"READ_ZKPX1X.bin"}));
  auto saved = ReadWholeFile(path);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->size(), 65536u);
  EXPECT_TRUE(std::equal(chip.flash.begin(), chip.flash.end(), reinterpret_cast<const std::uint8_t*>(saved->data())));
  EXPECT_TRUE(rig.HasText("--> The file was saved successfully!"));

  // A path that cannot be written: no file and no success line.
  rig.dlg.log.clear();
  // The log is cleared first, or the line of the first save would still be found.
  rig.dlg.savePath = L"/nonexistent-dir/x.bin";
  rig.engine->OnBnClickedButtonSave();
  EXPECT_FALSE(rig.HasText("--> The file was saved successfully!"));
}

// ---------------------------------------------------------------------------------------------------------

TEST(VerifyRun, ChecksumOfTheWholeFlashMatchesForFamilies000And100) {
  for (std::uint16_t key : {kKey000, kKey100}) {
    SCOPED_TRACE(key);
    Rig rig(MakeChip(key), key);
    // Sets the checksums that the verify compares with; the fake file loader is not asked, as the
    // count below shows.
    rig.LoadProgram(TestImage(3000, 3));
    auto& chip = rig.Peer<BootloaderChip>();
    // A copy of the full image with its 0xFF filling, because the checksum for these families
    // covers the whole capacity.
    chip.flash = g_flashImage;  // programmed earlier
    g_ispVerify = 1;
    g_checkRequested = 1;
    rig.engine->StartIspVerify();
    ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    rig.ExpectCleanEnd();
    EXPECT_TRUE(rig.HasLine("--> Verification successful.", false)) << rig.Dump();
    EXPECT_EQ(rig.dlg.reloads, 0);  // the last loaded image's checksums are used

    // A chip that differs in one byte.
    chip.flash[100] ^= 0x01;
    // The flip turns 0x11 at offset 100 into 0x10, which moves the byte sum by one. The log has to
    // be emptied because the success line of the first run would break the last check.
    rig.dlg.log.clear();
    g_ispVerify = 1;
    rig.engine->StartIspVerify();
    ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    EXPECT_TRUE(rig.HasLine("--> Verification failed. Please try again!", true)) << rig.Dump();
    EXPECT_FALSE(rig.HasText("--> Verification successful."));
  }
}

TEST(VerifyRun, BareChipOfFamilies200To500SaysItComparedNothing) {
  Rig rig(MakeChip(kKey300), kKey300);
  rig.LoadProgram(TestImage(2000, 3));
  g_ispVerify = 1;
  rig.engine->StartIspVerify();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  // A red line is required here, so that a run without a comparison cannot pass for a success.
  EXPECT_TRUE(rig.HasLine(Line(kTextNothingCompared), true)) << rig.Dump();
  EXPECT_FALSE(rig.HasText("--> Verification successful."));
}

// ---------------------------------------------------------------------------------------------------------

TEST(WriteModelRun, WritesTheIfbImageAndEnds) {
  for (std::uint16_t key : {kKey000, kKey100, kKey200, kKey500}) {
    SCOPED_TRACE(key);
    Rig rig(MakeChip(key), key);
    rig.engine->StartWriteModel();
    ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    rig.ExpectCleanEnd();
    const ChipInfo info = InfoOf(key);
    // The model is stored high byte first: 0x2032 gives 0x20, then 0x32.
    EXPECT_EQ(g_initIcBlock[3], info.model >> 8);
    EXPECT_EQ(g_initIcBlock[4], info.model & 0xFF);
    // The low byte of the key is the list index, so 0x3505 picks entry 5, PY33-64K, whose closing
    // zero byte then lies at 5 + 8 = 13.
    const std::string name = TestCatalogue()[key & 0xFF]->name;
    EXPECT_EQ(std::string(g_initIcBlock.begin() + 5, g_initIcBlock.begin() + 5 + name.size()), name);
    EXPECT_EQ(g_initIcBlock[5 + name.size()], 0);
    // Families from 0x200 up are compared over one block of 128 bytes, the lower ones over two,
    // 256 bytes.
    const std::size_t blocks = (key & 0x0F00) >= 0x200 ? 1 : 2;
    auto& chip = rig.Peer<BootloaderChip>();
    EXPECT_TRUE(std::equal(g_initIcBlock.begin(), g_initIcBlock.begin() + 128 * blocks, chip.ifb.begin()));
    EXPECT_TRUE(rig.HasText("--> IFB erased! "));
    EXPECT_TRUE(rig.HasText("--> IFB written!")) << rig.Dump();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the time after it varies.
    EXPECT_EQ(rig.Texts().back().rfind("--> Operation finished, time used: ", 0), 0u) << rig.Dump();
  }
}

// ---------------------------------------------------------------------------------------------------------

TEST(HeaderFFChips, ReadAt9600KeepsTheirLengthAndChecksum) {
  Rig rig(MakeChip(kKey2749), kKey2749);
  auto& chip = rig.Peer<BootloaderChip>();
  chip.flash = TestImage(32768, 4);
  rig.dlg.upgradeBaudSel = 3;
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.link->openBauds.front(), 9600u);
  EXPECT_EQ(chip.Requests().front().baud, 9600u);
  // 0x7FA6 is 32678, 90 less than 32 KB. The checksum covers just those bytes plus a constant
  // 0xFF4D, while the buffer is compared over all 32768 bytes.
  EXPECT_EQ(rig.engine->m_nReadLength, 0x7FA6u);
  EXPECT_EQ(rig.engine->m_nReadChecksum, ByteSumChecksum(chip.flash.data(), 0x7FA6) + 0xFF4D);
  EXPECT_TRUE(std::equal(chip.flash.begin(), chip.flash.end(), g_readBackBuffer.begin()));
  EXPECT_TRUE(rig.HasText("--> Flash read enabled!"));
  EXPECT_TRUE(rig.HasText("-->Flash read finished!"));
  // The data are there for Verify: its own compare and the 32 KB class compare.
  g_flashImage = chip.flash;
  rig.dlg.log.clear();
  rig.engine->OnBnClickedButtonVerify();
  EXPECT_EQ(rig.CountText("--> Verification successful."), 2) << rig.Dump();

  // Already at index 4 with the port closed: the port is left alone and nothing starts.
  rig.dlg.baudSel = 4;
  // Taken from the link, so an attempt to open the port would show even if it were closed again at
  // once.
  const int opens = rig.link->opens;
  rig.engine->OnBnClickedButtonRead();
  EXPECT_EQ(rig.link->opens, opens);
  EXPECT_EQ(g_ispState, ISP_IDLE);
  EXPECT_FALSE(rig.dlg.busy);
}

TEST(HeaderFFChips, CyclingSyncResumesWhereTheLastRunStopped) {
  // The extra setting survives MakeChip, which overwrites other fields; index 2 counts from 0.
  Rig rig(MakeChip(kKey2748, {.cycleIndex2748 = 2}), kKey2748);
  rig.dlg.upgradeBaudSel = 3;
  g_ispVerify = 0;
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  // It answered the third value; the next probe of the next run is the fourth.
  EXPECT_EQ(g_syncPatternIndex, 3u);
}

TEST(HeaderFFChips, BaudSelectCarriesIndex0AndResetsTheChoiceAboveFive) {
  Rig rig(MakeChip(kKey2749, {.syncX = 0}), kKey2749);
  // Choice 8 lies above five, so the run is expected to send index 0 and to set the choice back to
  // 0.
  rig.dlg.upgradeBaudSel = 8;
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  auto& chip = rig.Peer<BootloaderChip>();
  ASSERT_GE(chip.Requests().size(), 2u);
  // The last byte is the sum of the three after 0xFF: 0x02 + 0x01 + 0x00 = 0x03.
  EXPECT_EQ(chip.Requests()[1].frame, (Bytes{0xFF, 0x02, 0x01, 0x00, 0x03}));
  EXPECT_EQ(rig.dlg.upgradeBaudSel, 0);
}

}  // namespace
}  // namespace isp_test
