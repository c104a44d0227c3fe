// End to end through the window: choose a chip from the menu, drop a program file, choose the COM port that leads
// to the simulated chip on a pseudo-terminal, press Program, then Check. The chip's flash must equal the image.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device/serial_port.h"
#include "engine/flash_image.h"
#include "engine/isp_state.h"
#include "engine/mcu_catalogue.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"

namespace window_test {
namespace {

// Bytes a cooked line would damage, among others.
std::vector<std::uint8_t> Program(std::size_t n) {
  // The table is walked by i / 17, so its ten values sit at indices 0, 17, 34 and so on up to 153,
  // then start again at 170. A file of at least 154 bytes therefore carries each of them.
  static const std::uint8_t awkward[] = {0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x00, 0x55, 0xAA};
  std::vector<std::uint8_t> b(n);
  std::uint32_t x = 0x2468ACE1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Bytes between the awkward ones come from bits 16 to 23 of the generator, because the low
    // bits of a power-of-two congruential generator repeat after short periods. The fixed seed
    // gives the same bytes in each run.
    b[i] = i % 17 == 0 ? awkward[(i / 17) % std::size(awkward)] : static_cast<std::uint8_t>(x >> 16);
  }
  return b;
}

std::string Dump(const std::vector<LogLine>& log) {
  std::ostringstream s;
  for (const LogLine& l : log) s << (l.red ? "  [red] " : "        ") << platform::WideToUtf8(l.text) << "\n";
  return s.str();
}

// The log of a run; a line ending in "…" stands for every line that starts with the text before it.
using Lines = std::vector<LogLine>;

::testing::AssertionResult LogIs(const Lines& log, const Lines& expected) {
  // A difference in length settles the result before any line is read. This also keeps expected[i]
  // within range, since the loop runs only when both logs have the same number of lines.
  bool same = log.size() == expected.size();
  for (std::size_t i = 0; same && i < log.size(); ++i) {
    const std::wstring& e = expected[i].text;
    // The empty check must come first, as back() on an empty string is undefined.
    const bool prefix = !e.empty() && e.back() == L'\u2026';
    // The colour must match for prefix lines too. rfind with start position 0 can only match at
    // the beginning, so it works as a starts-with test without searching the rest of the line.
    same = log[i].red == expected[i].red &&
           (prefix ? log[i].text.rfind(e.substr(0, e.size() - 1), 0) == 0 : log[i].text == e);
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "log:\n" << Dump(log) << "expected:\n" << Dump(expected);
}

// Lines without the ellipsis are compared exactly, so the trailing space after "model... " and
// "chip... " is part of the expected text and must survive any edit here.
const Lines kCompare = {{L"--> In synchronization...", false},  {L"--> Connected to the target chip.", false},
                        {L"--> Checking the MCU model... ", false},      {L"--> Erasing the target chip... ", false},
                        {L"--> Programming...", false},         {L"--> Programming completed!", false},
                        {L"--> Verifying...", false},           {L"--> Verification successful.", false},
                        {L"--> Time consumption: \u2026", false}};
const Lines kCompareCheck = {{L"--> In synchronization...", false}, {L"--> Connected to the target chip.", false},
                             {L"--> Verifying...", false},          {L"--> Verification successful.", false},
                             {L"--> Time consumption: \u2026", false}};
// Families 0x200 to 0x500 verify inside the chip while programming; their Check has nothing to compare and
// says so.
const Lines kInChipProgram = {{L"--> In synchronization...", false}, {L"--> Connected to the target chip.", false},
                              {L"--> Checking the MCU model... ", false},     {L"-->  Erasing flash...", false},
                              {L"--> Erasing the target chip... ", false},  {L"--> Programming...", false},
                              {L"--> Programming completed!", false}, {L"--> Upgrade finished, time used: \u2026", false}};
// The last line is red while the others are plain, so this run passes only if the missing
// comparison is also flagged by colour.
const Lines kInChipCheck = {{L"--> In synchronization...", false},
                            {L"--> Connected to the target chip.", false},
                            {L"--> Verifying...", false},
                            {L"--> Programming completed!", false},
                            {L"--> Upgrade finished, time used: \u2026", false},
                            {L"--> Nothing was compared, so nothing is verified!", true}};

struct ChipRow {
  const char* name;
  std::uint16_t family;  // the chip's family code in its key
  Lines program, check;
};

class ProgramThroughTheWindow : public ::testing::TestWithParam<ChipRow> {};

TEST_P(ProgramThroughTheWindow, ProgramThenCheckLeavesTheImageInTheChip) {
  const ChipRow row = GetParam();
  // The simulated chip is made for the catalogue chip the window offers, before the window starts.
  McuPtr chosen;
  // The position in the catalogue doubles as the offset from ID_MCU_MODEL_FIRST, so menu commands
  // have to follow catalogue order. The name comparison after the menu choice catches a mismatch.
  int chosenIndex = -1;
  {
    const McuList catalogue = LoadMcuCatalogue();
    for (std::size_t i = 0; i < catalogue.size(); ++i)
      if (TypeIndexFamily(catalogue[i]->GetTypeIndex()) == row.family && catalogue[i]->eepromSize == 0) {
        chosen = catalogue[i];
        chosenIndex = static_cast<int>(i);
        break;
      }
  }
  ASSERT_TRUE(chosen) << row.name;
  chipsim::ChipConfig cfg;
  cfg.family = row.family;
  cfg.model = chosen->model;
  cfg.flashSize = chosen->flashSize;
  // The order of these objects matters: the peer is built on the chip, and the window's port map
  // needs the peer's path. Destruction runs in reverse, so the window goes before the port it may
  // have used.
  chipsim::BootloaderChip chip(cfg);
  chipsim::PtyPeer pty(chip);
  WindowRig rig(Options(platform::kLangEnglish, "COM7=" + pty.SlavePath() + "\n"));
  CFlashdeskDlg& d = rig.dlg();

  ASSERT_TRUE(ui::drive::ChooseMenuItem(d, ID_MCU_MODEL_FIRST + chosenIndex));
  ASSERT_EQ(d.m_currentMcu->GetName(), chosen->GetName());

  // The length is about half the flash plus an odd remainder. For a flash of 32768 bytes the file
  // has 16461 bytes, so it ends inside a block and leaves an unfilled tail in the image.
  const std::vector<std::uint8_t> program = Program(chosen->flashSize / 2 + 77);
  const std::string path = rig.home.path() + "/firmware.bin";
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // window is asked to load the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(program.data()),
                                               static_cast<std::streamsize>(program.size()));
  ui::drive::DropFiles(d, {platform::Utf8ToWide(path)});
  ASSERT_EQ(d.m_strFilePath, platform::Utf8ToWide(path));
  ASSERT_TRUE(rig.answer.boxes().empty());

  ui::Control ports = rig.isp().GetDlgItem(1003);
  const int com7 = ports.FindStringExact(-1, L"COM7");
  ASSERT_GE(com7, 0);
  ASSERT_TRUE(ui::drive::SelectByUser(ports, com7));
  ASSERT_EQ(d.m_nPort, 7);

  d.m_log.Clear();
  // Both conditions are needed, because a run is over only when the state machine is idle and the
  // port has been released. The click must already have left this state when it returns, or the
  // wait could end at once; the exact log comparison would then fail.
  auto idle = [&] { return g_ispState == ISP_IDLE && !d.m_serialPort.IsOpen(); };
  ASSERT_TRUE(ui::drive::Click(rig.isp().GetDlgItem(1033)));
  ASSERT_TRUE(rig.RunUntil(idle, 60000)) << Dump(rig.Log());
  EXPECT_TRUE(LogIs(rig.Log(), row.program));
  EXPECT_TRUE(rig.isp().GetDlgItem(1033).IsWindowEnabled()) << "the idle state is back";

  // Clearing again keeps the lines of the programming run out of the comparison for Check.
  d.m_log.Clear();
  ASSERT_TRUE(ui::drive::Click(rig.isp().GetDlgItem(1035)));
  ASSERT_TRUE(rig.RunUntil(idle, 60000)) << Dump(rig.Log());
  EXPECT_TRUE(LogIs(rig.Log(), row.check));
  EXPECT_TRUE(rig.answer.boxes().empty());

  pty.Stop();
  // front() is evaluated only when the expectation fails, that is when there is at least one
  // violation, so it is not called on an empty list.
  EXPECT_TRUE(chip.Violations().empty()) << chip.Violations().front();
  ASSERT_EQ(chip.flash.size(), g_flashImage.size());
  // Comparing with the file's own bytes catches a wrongly loaded image, which the next check alone
  // would accept if the chip held the same wrong bytes. The next check in turn covers the tail
  // beyond the file.
  EXPECT_TRUE(std::equal(program.begin(), program.end(), chip.flash.begin()));
  EXPECT_TRUE(chip.flash == g_flashImage);
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Families, ProgramThroughTheWindow,
                         ::testing::Values(ChipRow{"PX10", 0x000, kCompare, kCompareCheck},
                                           ChipRow{"PX11", 0x100, kCompare, kCompareCheck},
                                           ChipRow{"PY32", 0x400, kInChipProgram, kInChipCheck}),
                         [](const ::testing::TestParamInfo<ChipRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace window_test
