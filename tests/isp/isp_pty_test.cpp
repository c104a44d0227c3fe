// Real-time runs through the real serial port on a pseudo-terminal: 64 KB at 1,000,000 baud, a 128 KB
// family-0x800 image, and a hang-up in the middle of a run. The peers check raw mode and the speed of every
// request; the images hold the bytes a cooked line would damage.
#include <gtest/gtest.h>

#include "engine/flash_image.h"
#include "tests/isp/pty_rig.h"

namespace isp_test {
namespace {

using chipsim::BootloaderChip;
using chipsim::Downloader800;
using chipsim::ShortKey;

TEST(PtyRun, Program64KAtOneMegabaudThenReadBackAndCompare) {
  PtyRig rig(MakeChip(kKey500), kKey500);
  rig.LoadProgram(TestImage(65536, 41));
  rig.dlg.upgradeBaudSel = 12;  // 1,000,000 baud
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  EXPECT_FALSE(rig.dlg.serial.IsOpen());
  EXPECT_FALSE(rig.dlg.busy);
  EXPECT_EQ(rig.dlg.baud, 1000000);

  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  EXPECT_EQ(rig.engine->m_nReadLength, 65536u);
  rig.dlg.log.clear();
  rig.engine->OnBnClickedButtonVerify();
  EXPECT_TRUE(rig.HasLineIn("--> Verification successful.")) << rig.Dump();

  rig.StopPeer();
  auto& chip = rig.Peer<BootloaderChip>();
  EXPECT_TRUE(chip.Violations().empty()) << chip.Violations().front();
  EXPECT_TRUE(chip.flash == g_flashImage);
  EXPECT_TRUE(std::equal(chip.flash.begin(), chip.flash.end(), g_readBackBuffer.begin()));
  // Every request came at 1200 baud (the syncs) or at 1,000,000 (everything after the baud select).
  int fast = 0;
  for (const auto& s : chip.Requests()) {
    if (s.key == chipsim::kKeySync || s.key == ShortKey(0x01)) {
      EXPECT_EQ(s.baud, 1200u);
    } else {
      EXPECT_EQ(s.baud, 1000000u);
      ++fast;
    }
  }
  EXPECT_GT(fast, 1000);
}

TEST(PtyRun, Program128KOfFamily800ThenVerify) {
  PtyRig rig(MakeDownloader(), kKey800);
  rig.LoadProgram(TestImage(0x20000, 43));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  EXPECT_EQ(rig.CountIn("--> Verification successful."), 2) << rig.Dump();
  g_ispVerify = 1;
  rig.dlg.log.clear();
  rig.engine->StartIspVerify();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  EXPECT_EQ(rig.CountIn("--> Verification successful."), 2) << rig.Dump();
  EXPECT_FALSE(rig.dlg.serial.IsOpen());
  rig.StopPeer();
  auto& dl = rig.Peer<Downloader800>();
  EXPECT_TRUE(dl.Violations().empty()) << dl.Violations().front();
  EXPECT_TRUE(std::equal(g_flashImage.begin() + 0x1000, g_flashImage.end(), dl.flash.begin() + 0x1000));
  for (const auto& s : dl.Requests())
    EXPECT_EQ(s.baud, s.key == chipsim::kKeyLink ? 1200u : 115200u);
}

TEST(PtyRun, HangUpMidRunEndsCleanly) {
  auto chip = MakeChip(kKey100);
  chipsim::Fault f;
  f.kind = chipsim::Fault::Kind::kHangUp;
  f.key = ShortKey(0x06);
  f.occurrence = 20;
  chip->AddFault(f);
  PtyRig rig(std::move(chip), kKey100);
  rig.LoadProgram(TestImage(16384, 47));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  EXPECT_EQ(rig.CountIn("--> Stop upgrading!"), 1) << rig.Dump();
  EXPECT_EQ(rig.dlg.log.back().text, "--> Stop upgrading!");
  EXPECT_FALSE(rig.dlg.serial.IsOpen());
  EXPECT_FALSE(rig.dlg.portOpen);
  EXPECT_FALSE(rig.dlg.busy);
  EXPECT_FALSE(rig.dlg.receiving);
  EXPECT_TRUE(rig.answer.boxes().empty());
  // Nothing keeps running: no timers, no more failures.
  rig.loop.RunUntil([] { return false; }, 300);
  EXPECT_EQ(rig.CountIn("--> Stop upgrading!"), 1);
  for (unsigned id : {TIMER_ISP_SYNC, TIMER_ISP_BAUD_SWITCH, TIMER_ISP_BAUD_TEST, TIMER_DL_LINK})
    EXPECT_FALSE(rig.loop.IsTimerSet(id));
}

}  // namespace
}  // namespace isp_test
