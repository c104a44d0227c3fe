// Error replies, timeouts and resends, the baud switch in both timer orders, cancel at several points, the
// programmer box, hang-ups and pending port errors, refusals of the starters.
#include <gtest/gtest.h>

#include "engine/flash_image.h"
#include "engine/isp_constants.h"
#include "platform/debug.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "tests/isp/isp_rig.h"
#include "tests/support/debug_capture.h"
#include "res/string_ids.h"

namespace isp_test {
namespace {

using chipsim::BootloaderChip;
using chipsim::Fault;
using chipsim::ProgrammerBox;
using chipsim::ShortKey;
using K = Fault::Kind;

// Matched as whole text, both by HasLine with its red flag set and by Texts().back(), so the
// spelling, the arrow and the spaces have to agree exactly with what the run logs.
const std::string kStop = "--> Stop upgrading!";
const std::string kCancelled = "--> The operation has been cancelled by the user!";

// Builds one scripted fault for the simulated peer. The occurrence counts requests of that key
// from 1, so At(K::kBadStatus, ShortKey(0x06), 12, 0x07) spoils the answer to the twelfth block
// write, which is block 11 when blocks are counted from 0. A delay can only be given after a
// status, which is why the late reply below passes a status of 0 first.
Fault At(K kind, int key, int occurrence, std::uint8_t status = 1, unsigned delayMs = 0) {
  Fault f;
  f.kind = kind;
  f.key = key;
  f.occurrence = occurrence;
  f.status = status;
  f.delayMs = delayMs;
  return f;
}

// A program run of a 16 KB chip of family 0x100 with one fault.
struct Program100 {
  // The faults are queued before a starter is pressed, so even the very first sync can be hit. The
  // test presses the button itself, which leaves room to change the chip, the dialog or the
  // globals first.
  explicit Program100(std::vector<Fault> faults, std::size_t bytes = 4096) : rig(MakeChip(kKey100), kKey100) {
    for (const auto& f : faults) rig.Peer<BootloaderChip>().AddFault(f);
    rig.LoadProgram(TestImage(bytes, 11));
  }
  // The cast fits because the constructor always puts a BootloaderChip in the rig. The reference
  // is valid only as long as this object lives.
  BootloaderChip& chip() { return rig.Peer<BootloaderChip>(); }
  Rig rig;
};

// ---------------------------------------------------------------------------------------------------------

struct StatusCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  int key;             // request whose answer carries the status
  int occurrence;
  std::uint8_t status;
  unsigned lineId;     // the red line: "--> " + this string, or fixed when 0
  const char* fixed;
  bool stopLine;       // "Stop upgrading!" follows
};

// Carries no state of its own; each row builds a fresh Program100 in the test body.
class StatusReply : public ::testing::TestWithParam<StatusCase> {};

// One bad status is planted, the run is left to end by itself, and the log is checked for the
// matching red line. The order matters too: the last line must be the stop line where the row
// expects one, and the error text itself otherwise.
TEST_P(StatusReply, EndsTheRunWithItsText) {
  const auto& c = GetParam();
  Program100 p({At(K::kBadStatus, c.key, c.occurrence, c.status)});
  const std::string line = c.lineId ? Line(c.lineId) : std::string(c.fixed);
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_TRUE(p.rig.HasLine(line, true)) << p.rig.Dump();
  // Comparing the two booleans also fails the test when a stop line shows up in a row that should
  // not have one, which a plain EXPECT_TRUE would miss.
  EXPECT_EQ(p.rig.HasLine(kStop, true), c.stopLine) << p.rig.Dump();
  EXPECT_EQ(p.rig.Texts().back(), c.stopLine ? kStop : line);
}

// The same status can end differently by request: 0x11 gives string 310 for both 0x04 and 0x05,
// but only the 0x05 rows are followed by the stop line. The fixed erase text has two spaces after
// the arrow and is compared exactly.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusReply,
    ::testing::Values(
        StatusCase{"setup_limit", ShortKey(0x04), 1, 0x11, 310, "", false},
        StatusCase{"setup_writer_id", ShortKey(0x04), 1, 0x22, 311, "", false},
        StatusCase{"setup_model", ShortKey(0x04), 1, 0x01, 289, "", false},
        StatusCase{"erase", ShortKey(0x05), 1, 0x01, 0, "-->  Erasing flash failed!", true},
        StatusCase{"erase_limit", ShortKey(0x05), 1, 0x11, 310, "", true},
        StatusCase{"erase_writer_id", ShortKey(0x05), 1, 0x22, 311, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the refusal has no text of its own to check: the stop line is the last one, and the missing
// 0x02 request proves that the run did not go on to the next step.
TEST(Faults, BaudSelectRefusedStopsTheRun) {
  Program100 p({At(K::kBadStatus, ShortKey(0x01), 1, 0x02)});
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd());
  p.rig.ExpectCleanEnd();
  EXPECT_EQ(p.rig.Texts().back(), kStop);
  EXPECT_EQ(p.chip().Count(ShortKey(0x02)), 0);  // no baud test asked for
}

// All bytes of the pattern arrive, but one is wrong, so the test can be judged and fails at once.
// The next test covers the other case, where the pattern stays incomplete and nothing is judged.
TEST(Faults, WrongByteInTheBaudPatternStops) {
  Program100 p({At(K::kBadCheck, ShortKey(0x02), 1)});
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd());
  p.rig.ExpectCleanEnd();
  EXPECT_TRUE(p.rig.HasLine("--> Baud rate test error!", true));
  EXPECT_EQ(p.rig.Texts().back(), kStop);
}

// With one byte lost the receive count stops at 254, one short of the 255 that complete the
// pattern. The run neither fails nor retries within 5000 ms of virtual time; it stays in
// ISP_BAUD_TEST until the user cancels.
TEST(Faults, BaudPatternOneByteShortWaitsUntilCancelled) {
  Program100 p({At(K::kLoseByte, ShortKey(0x02), 1)});
  p.rig.engine->OnBnClickedButtonProgram();
  EXPECT_FALSE(p.rig.RunToEnd(5000, 0));
  EXPECT_EQ(g_ispState, ISP_BAUD_TEST);
  EXPECT_EQ(g_rxCount, 254u);
  p.rig.engine->OnBnClickedButtonCancel();
  // Closing down takes virtual time after the cancel, so the clock has to move on before the clean
  // end can be checked.
  p.rig.clock.AdvanceBy(1000);
  p.rig.ExpectCleanEnd();
  EXPECT_TRUE(p.rig.HasLine(kCancelled, true));
}

// Status 0x05 on the 0x05 request is reported as an XDATA failure on this family, whereas status
// 0x01 on the same request gives the flash text in the table above.
TEST(Faults, XdataEraseErrorOfFamily000Stops) {
  Rig rig(MakeChip(kKey000), kKey000);
  rig.Peer<BootloaderChip>().AddFault(At(K::kBadStatus, ShortKey(0x05), 1, 0x05));
  rig.LoadProgram(TestImage(2048, 2));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd());
  rig.ExpectCleanEnd();
  EXPECT_TRUE(rig.HasLine("-->  Erasing XDATA failed!", true)) << rig.Dump();
  EXPECT_EQ(rig.Texts().back(), kStop);
}

// The third loader block is refused. The run logs the rewriting text but stays in ISP_LOADER and
// does not end, so the test has to cancel to leave the globals idle.
TEST(Faults, LoaderBlockErrorSaysRewritingAndWaits) {
  Rig rig(MakeChip(kKey000), kKey000);
  rig.Peer<BootloaderChip>().AddFault(At(K::kBadStatus, ShortKey(0x06), 3, 0x04));
  rig.LoadProgram(TestImage(2048, 2));
  rig.engine->OnBnClickedButtonProgram();
  EXPECT_FALSE(rig.RunToEnd(5000, 0));
  EXPECT_EQ(g_ispState, ISP_LOADER);
  EXPECT_TRUE(rig.HasLine(Line(kTextRewriting), true));
  rig.engine->OnBnClickedButtonCancel();
  rig.clock.AdvanceBy(1000);
  rig.ExpectCleanEnd();
}

// Blocks hold 128 bytes and a page holds 8 of them. The refused twelfth write is block 11 at 11 *
// 128 = 0x580; rounding down to a multiple of 0x400 gives 0x400, the start of page 1 and of block
// 8. The whole page is erased, so blocks 8 to 10, already written, must be sent again too; the
// comparison of the flash with the image would show them missing.
TEST(Faults, WriteErrorOnBlock11ErasesPage1AndRewritesFromBlock8) {
  Program100 p({At(K::kBadStatus, ShortKey(0x06), 12, 0x07)}, 16384);
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_TRUE(p.rig.HasLine(Line(kTextRewriting), true));
  EXPECT_TRUE(p.rig.HasText("--> Erasing page... "));
  EXPECT_TRUE(p.rig.HasLine("--> Verification successful.", false)) << p.rig.Dump();
  EXPECT_TRUE(p.chip().flash == g_flashImage);
  // The erase of page 1 (middle address byte 4), and the next write is block 8 (address 0x000400).
  const auto& seen = p.chip().Requests();
  // Takes the first 0x0A request. The checks on the next element rely on the requests being kept
  // in the order the chip received them.
  auto erase = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.key == ShortKey(0x0A); });
  ASSERT_NE(erase, seen.end());
  // The second byte counts the five bytes from 0x0A up to the last address byte, and the final
  // byte is the XOR of everything after 0x55: 05 ^ 0A ^ 28 ^ 00 ^ 04 ^ 00 = 0x23, which is also
  // what the written expression gives.
  EXPECT_EQ(erase->frame, (Bytes{0x55, 0x05, 0x0A, 0x28, 0x00, 0x04, 0x00, 0x2B ^ 0x0C ^ 0x04}));
  // Guards the erase[1] access below: an erase that was the last request would otherwise make it
  // read past the end.
  ASSERT_NE(erase + 1, seen.end());
  // Only the head of the write frame is compared, up to the low address byte. The payload is
  // already covered by the flash comparison.
  EXPECT_EQ(Bytes(erase[1].frame.begin(), erase[1].frame.begin() + 7), (Bytes{0x55, 0x86, 0x06, 0x28, 0x00, 0x04, 0x00}));
}

// The first read enable is refused and the second one passes, hence a count of 2. Both red lines
// stay in the log although the run then succeeds.
TEST(Faults, ReadEnableErrorRetriesAndGoesOn) {
  Program100 p({At(K::kBadStatus, ShortKey(0x09), 1, 0x03)});
  p.chip().flash = TestImage(16384, 8);
  p.rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_TRUE(p.rig.HasLine("--> Read enable failed!!!!!", true));
  EXPECT_TRUE(p.rig.HasLine("--> Retrying ...", true));
  EXPECT_EQ(p.chip().Count(ShortKey(0x09)), 2);
  // The three-iterator form of std::equal needs the read-back buffer to be at least as long as the
  // chip's flash.
  EXPECT_TRUE(std::equal(p.chip().flash.begin(), p.chip().flash.end(), g_readBackBuffer.begin()));
}

// The count of 3 shows that the run asks for neither the same block again nor the next one after
// the bad block. It is still active after 5000 ms, and the cancel is what ends it.
TEST(Faults, BadReadBlockIsReportedAndTheRunWaits) {
  Program100 p({At(K::kBadCheck, ShortKey(0x08), 3)});
  p.rig.engine->OnBnClickedButtonRead();
  EXPECT_FALSE(p.rig.RunToEnd(5000, 0));
  EXPECT_TRUE(p.rig.HasLine("--> Read failed!!!!!", true));
  EXPECT_EQ(p.chip().Count(ShortKey(0x08)), 3);
  p.rig.engine->OnBnClickedButtonCancel();
  p.rig.clock.AdvanceBy(500);
  p.rig.ExpectCleanEnd();
}

// Unlike the chip in the test before, this one gets the damaged block requested again and the read
// completes.
TEST(Faults, BadReadBlockOfAHeaderFFChipIsReadAgain) {
  Rig rig(MakeChip(kKey2749), kKey2749);
  auto& chip = rig.Peer<BootloaderChip>();
  chip.flash = TestImage(32768, 12);
  chip.AddFault(At(K::kBadCheck, ShortKey(0x08), 5));
  rig.dlg.upgradeBaudSel = 4;
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_TRUE(rig.HasLine(Line(kTextRereading), true));
  // 32768 bytes in blocks of 128 make 256 requests, and the repeated fifth block adds one.
  EXPECT_EQ(chip.Count(ShortKey(0x08)), 257);
  EXPECT_TRUE(std::equal(chip.flash.begin(), chip.flash.end(), g_readBackBuffer.begin()));
}

// ---------------------------------------------------------------------------------------------------------

TEST(Timeouts, UnansweredSyncIsProbedAgain) {
  // Syncs 1 and 2 get no reply and the third does, so exactly three probes are counted. A fourth
  // would mean that probing went on after the answer.
  Program100 p({At(K::kSilence, chipsim::kKeySync, 1), At(K::kSilence, chipsim::kKeySync, 2)});
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_EQ(p.chip().Count(chipsim::kKeySync), 3);
  EXPECT_TRUE(p.rig.HasText("--> Verification successful."));
}

// The third block's status comes 800 ms late. The run must neither give up nor log a failure in
// the meantime, and still reach a successful verification.
TEST(Timeouts, LateBlockStatusIsWaitedFor) {
  Program100 p({At(K::kLate, ShortKey(0x06), 3, 0, 800)});
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_TRUE(p.rig.HasText("--> Verification successful."));
}

// Delays the first tick of one timer id by a millisecond, so that the other of two timers armed together
// ticks first.
class SkewTimers : public platform::TimerHost {
 public:
  // Keeps references to the clock and the inner host, so both must outlive this object.
  SkewTimers(platform::VirtualClock& clock, platform::VirtualTimerHost& inner, unsigned lateId)
      : clock_(clock), inner_(inner), late_(lateId) {}
  // Other ids pass straight through. For the late id the timer already running is killed at once,
  // as setting a timer again replaces it, and the new one is handed to the inner host a
  // millisecond later. The first tick then falls at periodMs + 1, behind a timer of the same
  // period armed at the same moment.
  void SetTimer(unsigned id, unsigned periodMs, Callback cb) override {
    if (id != late_) return inner_.SetTimer(id, periodMs, std::move(cb));
    inner_.KillTimer(id);
    // Tells a stale hand-over from the current one. If the timer is set twice within a
    // millisecond, the first closure holds 1 while gen_ is already 2, so it does nothing and only
    // the latest callback is installed. The armed_ flag alone could not tell them apart, as it is
    // true again after the second call.
    const std::uint64_t gen = ++gen_;
    armed_ = true;
    // The closure keeps a pointer to this host, so the host must stay alive until the hand-over
    // has run.
    clock_.After(1, [this, id, periodMs, cb = std::move(cb), gen] {
      if (armed_ && gen == gen_) inner_.SetTimer(id, periodMs, cb);
    });
  }
  // Clearing armed_ stops a hand-over that is still pending. The inner timer is killed as well,
  // because the hand-over may already have happened.
  void KillTimer(unsigned id) override {
    if (id == late_) armed_ = false;
    inner_.KillTimer(id);
  }
  // During the millisecond before the hand-over the inner host does not know the timer yet, so
  // armed_ answers for it. Without that, a caller would see a timer it has just set as not
  // running.
  bool IsTimerSet(unsigned id) const override { return inner_.IsTimerSet(id) || (id == late_ && armed_); }

 private:
  platform::VirtualClock& clock_;
  platform::VirtualTimerHost& inner_;
  unsigned late_;
  // True from SetTimer of the late id until its KillTimer, also after the timer has been handed to
  // the inner host.
  bool armed_ = false;
  std::uint64_t gen_ = 0;
};

// The two timers share the work of the speed change, and which of them ticks first must not
// matter. Each pass holds back the other one and then expects the same result: the port opened at
// 1200 and reopened at 115200, with index 8 left in the dialog.
TEST(BaudSwitch, WorksWhicheverOfTimers6And7TicksFirst) {
  for (unsigned late : {TIMER_ISP_BAUD_TEST, TIMER_ISP_BAUD_SWITCH}) {
    SCOPED_TRACE(late);
    Program100 p({});
    SkewTimers skew(p.rig.clock, p.rig.timers, late);
    p.rig.UseTimers(skew);
    p.rig.engine->OnBnClickedButtonProgram();
    ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
    p.rig.ExpectCleanEnd();
    EXPECT_TRUE(p.rig.HasText("--> Verification successful.")) << p.rig.Dump();
    EXPECT_EQ(p.rig.link->openBauds, (std::vector<unsigned>{1200, 115200}));
    EXPECT_EQ(p.rig.dlg.baud, 115200);
    EXPECT_EQ(p.rig.dlg.baudSel, 8);
    p.rig.UseTimers(p.rig.timers);  // before the skewing host goes away
  }
}

// The chip agrees on index 13. The port is still reopened, but at the old 1200, while the dialog
// takes over the 13; programming then has to work at the unchanged speed.
TEST(BaudSwitch, AnIndexAbove12KeepsTheSpeedButTakesTheIndex) {
  Rig rig(MakeChip(kKey400, {.agreeIndex = 13}), kKey400);
  rig.LoadProgram(TestImage(512, 2));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.dlg.baudSel, 13);
  EXPECT_EQ(rig.dlg.baud, 1200);
  EXPECT_EQ(rig.link->openBauds, (std::vector<unsigned>{1200, 1200}));
  EXPECT_TRUE(rig.Peer<BootloaderChip>().flash == g_flashImage);
}

// ---------------------------------------------------------------------------------------------------------

TEST(Cancel, AtSeveralPointsStopsAllTrafficAndRestoresTheUi) {
  enum Point { kDuringSync, kDuringWrite, kDuringVerify };
  for (Point point : {kDuringSync, kDuringWrite, kDuringVerify}) {
    SCOPED_TRACE(point);
    // Two of the three points need a fault that holds the run in place. The write point needs
    // none, as the clock is simply stopped at the right request.
    std::vector<Fault> faults;
    if (point == kDuringSync)
      for (int i = 1; i < 100; ++i) faults.push_back(At(K::kSilence, chipsim::kKeySync, i));
    // With no answer to the first block request of the verification, the run cannot finish before
    // the cancel arrives.
    if (point == kDuringVerify) faults.push_back(At(K::kSilence, ShortKey(0x08), 1));
    Program100 p(faults, 8192);
    p.rig.engine->OnBnClickedButtonProgram();
    if (point == kDuringSync) p.rig.clock.AdvanceBy(500);
    if (point == kDuringWrite) {
      // The 8192-byte image takes 64 blocks of 128 bytes, so the tenth write lies well inside the
      // write phase.
      ASSERT_TRUE(p.rig.clock.RunUntil([&] { return p.chip().Count(ShortKey(0x06)) == 10; }, 60000));
    }
    if (point == kDuringVerify) {
      ASSERT_TRUE(p.rig.clock.RunUntil([] { return g_ispState == ISP_VERIFY; }, 60000));
    }
    p.rig.clock.AdvanceBy(1);
    // Makes sure that a run is really being cancelled. On an idle engine the cancel takes another
    // path, which the next test covers.
    ASSERT_NE(g_ispState, ISP_IDLE);
    p.rig.engine->OnBnClickedButtonCancel();
    // Read after the cancel returns, so whatever the cancel sends itself belongs to the baseline
    // and only later traffic would change the count.
    const int sends = p.rig.link->sends;
    p.rig.clock.AdvanceBy(3000);
    p.rig.ExpectCleanEnd();
    EXPECT_EQ(p.rig.Texts().back(), kCancelled);
    EXPECT_TRUE(p.rig.HasLine(kCancelled, true));
    EXPECT_TRUE(g_flashImage.empty());
    EXPECT_EQ(p.rig.dlg.releases, 1);
    // The bar is left full after a cancel too, not at the point the run had reached.
    EXPECT_EQ(p.rig.dlg.progPos, 100);
    // After the end frame the program sends nothing more.
    EXPECT_EQ(p.rig.link->sends, sends);
    // At the sync point the chip has not answered anything yet, so no end frame count is asserted
    // there.
    if (point != kDuringSync) {
      EXPECT_EQ(p.chip().endFrames, 1);
    }
  }
}

// The image is released just as for a cancelled run, but the log stays empty: without a run there
// is no cancelled line and no request to the chip.
TEST(Cancel, WhileIdleOnlyReleasesTheImage) {
  Program100 p({});
  p.rig.engine->OnBnClickedButtonCancel();
  EXPECT_TRUE(p.rig.dlg.log.empty());
  EXPECT_TRUE(g_flashImage.empty());
  EXPECT_EQ(p.rig.dlg.releases, 1);
  EXPECT_FALSE(p.rig.dlg.busy);
  EXPECT_TRUE(p.chip().Requests().empty());
}

// ---------------------------------------------------------------------------------------------------------

TEST(PortFailure, HangUpMidRunStopsOnceWithoutABox) {
  // The line drops at the fifth block write. The number of stop lines is counted, because a plain
  // search would not notice the failure being reported twice.
  Program100 p({At(K::kHangUp, ShortKey(0x06), 5)}, 8192);
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_EQ(p.rig.CountText(kStop), 1) << p.rig.Dump();
  EXPECT_EQ(p.rig.Texts().back(), kStop);
  EXPECT_TRUE(p.rig.answer.boxes().empty());
  // The end of the run has to consume the error flag; left set, it would count as a pending error
  // for the next run.
  EXPECT_FALSE(g_serialError);
  EXPECT_EQ(p.chip().Count(ShortKey(0x06)), 5);
}

// The flag is raised between two sends, once the chip has seen six writes. The next send finds it,
// drops its frame and ends the run, so the count stays at 6.
TEST(PortFailure, PendingErrorDropsTheFrameAndStopsOnce) {
  Program100 p({}, 8192);
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.clock.RunUntil([&] { return p.chip().Count(ShortKey(0x06)) == 6; }, 60000));
  g_serialError = true;  // as the port's reader thread sets it
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_EQ(p.chip().Count(ShortKey(0x06)), 6);  // the next block never went out
  EXPECT_EQ(p.rig.CountText(kStop), 1);
  EXPECT_TRUE(p.rig.answer.boxes().empty());
  EXPECT_FALSE(g_serialError);
  EXPECT_EQ(g_ispState, ISP_IDLE);
}

// The first open at the start of the run must succeed, so failOpen is set only once the baud
// switch is under way and just the reopening fails.
TEST(PortFailure, NoPortAtTheNewSpeedStopsTheRun) {
  Program100 p({});
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.clock.RunUntil([] { return g_baudSwitchStep == 1; }, 60000));
  p.rig.link->failOpen = true;
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_EQ(p.rig.Texts().back(), kStop);
  // The box arrives through the dialog's notices because the failure happens in the middle of a
  // run. When the first open fails, the starter returns the same box instead, as the next test
  // shows.
  EXPECT_EQ(p.rig.dlg.notices, (IspNotices{TipBoxOf(kTextPortOpenFailed, platform::MB_OK | platform::MB_ICONWARNING)}));
}

// ---------------------------------------------------------------------------------------------------------

TEST(Starters, RefuseWithTheirBoxesAndTouchNothing) {
  {
    // Each block has its own rig, so a setting such as failOpen or an unconfigured port does not
    // leak into the next one.
    Program100 p({});
    p.rig.dlg.portConfigured = false;
    const IspNotices setPortFirst = {ProgramBoxOf(kTextSetPortFirst, platform::MB_OK)};
    EXPECT_EQ(p.rig.engine->OnBnClickedButtonProgram(), setPortFirst);
    EXPECT_EQ(p.rig.engine->OnBnClickedButtonRead(), setPortFirst);
    EXPECT_EQ(p.rig.engine->StartIspVerify(), setPortFirst);
    EXPECT_EQ(p.rig.engine->StartWriteModel(), setPortFirst);
    // The refusal comes before the port is touched, so nothing has to be closed again.
    EXPECT_EQ(p.rig.link->opens, 0);
    EXPECT_FALSE(p.rig.dlg.busy);
  }
  {
    Program100 p({});
    // The placeholder text in the path field stands for no file chosen, and the starter refuses it
    // before opening the port.
    p.rig.dlg.filePath = platform::LoadResString(kTextNoFile);
    EXPECT_EQ(p.rig.engine->OnBnClickedButtonProgram(), (IspNotices{TipBoxOf(kTextSelectFile, platform::MB_OK)}));
    EXPECT_EQ(p.rig.link->opens, 0);
    EXPECT_EQ(g_ispState, ISP_IDLE);
  }
  {
    Program100 p({});
    p.rig.link->failOpen = true;
    EXPECT_EQ(p.rig.engine->OnBnClickedButtonProgram(),
              (IspNotices{TipBoxOf(kTextPortOpenFailed, platform::MB_OK | platform::MB_ICONWARNING)}));
    EXPECT_EQ(g_ispState, ISP_IDLE);
    EXPECT_FALSE(p.rig.dlg.busy);
  }
  {
    Program100 p({});
    // A reload that fails ends the start without a run. The idle count of 1 shows that the dialog
    // was put back to idle once rather than left busy.
    p.rig.dlg.reload = [] { return false; };
    p.rig.engine->OnBnClickedButtonProgram();
    EXPECT_EQ(g_ispState, ISP_IDLE);
    EXPECT_FALSE(p.rig.dlg.busy);
    EXPECT_EQ(p.rig.dlg.idleCount, 1);
  }
}

// Bytes are fed in by hand, without a run. The first call has the wrong port number, the second
// has reception off, and the third meets both conditions, so only that one raises g_rxCount from 0
// to 1.
TEST(Starters, BytesFromPort0OrWhileNotReceivingAreIgnored) {
  Program100 p({});
  SetIspState(ISP_SYNC);
  p.rig.dlg.receiving = true;
  p.rig.engine->OnCommRxChar(isp_proto::kSyncAnswer1, 0);
  EXPECT_EQ(g_rxCount, 0u);
  p.rig.dlg.receiving = false;
  p.rig.engine->OnCommRxChar(isp_proto::kSyncAnswer1, 7);
  EXPECT_EQ(g_rxCount, 0u);
  p.rig.dlg.receiving = true;
  p.rig.engine->OnCommRxChar(isp_proto::kSyncAnswer1, 7);
  EXPECT_EQ(g_rxCount, 1u);
  // No run was started, so nothing else puts the global state back to idle for the following
  // tests.
  SetIspState(ISP_IDLE);
}

// Each step removes one obstacle: first there is no read-back, then a read-back but no image, then
// both but a chip class without a length to compare. The last case has to log its own red line,
// because comparing zero bytes must not pass for a successful verification.
TEST(VerifyButton, RefusesWithoutReadBackOrImageAndSaysWhenItComparesNothing) {
  Program100 p({});
  EXPECT_EQ(p.rig.engine->OnBnClickedButtonVerify(), (IspNotices{ProgramBoxOf(kTextReadFirst, platform::MB_OK)}));
  g_readBackValid = 1;
  g_readBackBuffer.assign(16384, 0xFF);
  g_flashImage.clear();
  EXPECT_EQ(p.rig.engine->OnBnClickedButtonVerify(),
            (IspNotices{TipBoxOf(kTextNoImageToCompare, platform::MB_OK | platform::MB_ICONWARNING)}));
  EXPECT_TRUE(p.rig.dlg.log.empty());
  // A chip class without a compare length.
  g_flashImage.assign(16384, 0xFF);
  p.rig.dlg.typeIndex = 0x7101;
  p.rig.engine->OnBnClickedButtonVerify();
  EXPECT_TRUE(p.rig.HasLine(Line(kTextNothingCompared), true)) << p.rig.Dump();
  EXPECT_FALSE(p.rig.HasText("--> Verification successful."));
  EXPECT_FALSE(p.rig.dlg.busy);
}

// ---------------------------------------------------------------------------------------------------------

TEST(Box, ProgramsThroughTheBoxAndReportsItsSteps) {
  Rig rig(MakeBox(kKey200), kKey200);
  rig.LoadProgram(TestImage(6000, 21));
  // Selects programming through the box; the check test below sets this to 1 together with
  // g_ispVerify.
  g_checkRequested = 0;
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  auto& box = rig.Peer<ProgrammerBox>();
  EXPECT_TRUE(box.target == g_flashImage);
  EXPECT_EQ(rig.link->openBauds, (std::vector<unsigned>{1200, 460800}));
  EXPECT_EQ(g_toolAnswered, 1);
  // The complete log in order, apart from the last line. That one holds the elapsed time and is
  // therefore checked only by its beginning.
  const std::vector<std::string> expect = {
      "--> In synchronization...",  Line(kTextConnectedToTool),   Line(kTextDownloadingToTool),
      Line(kTextToolDownloadDone),  Line(kTextDetectingTarget),   Line(kTextConnectedToTarget),
      Line(kTextErasingTarget),     Line(kTextProgramming)};
  auto texts = rig.Texts();
  ASSERT_EQ(texts.size(), expect.size() + 1) << rig.Dump();
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), texts.begin())) << rig.Dump();
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(texts.back().rfind("--> Programming completed! Time consumption: ", 0), 0u) << rig.Dump();
  EXPECT_FALSE(rig.HasText("--> Erasing the target chip... "));  // the box erases, the log does not say so
}

struct BoxStepCase {
  const char* name;
  // Added to chipsim::kKeyBoxStep to form the key of the fault, so step 3 spoils the box's first
  // report with that number.
  int step;
  // Every id listed must appear in red, and the last one must also be the final line of the log.
  // The list may not be empty, as the test calls back() on it.
  std::vector<unsigned> redIds;
};

class BoxStep : public ::testing::TestWithParam<BoxStepCase> {};

TEST_P(BoxStep, ErrorsEndTheRunWithTheirTexts) {
  const auto& c = GetParam();
  Rig rig(MakeBox(kKey200), kKey200);
  rig.Peer<ProgrammerBox>().AddFault(At(K::kBadStatus, chipsim::kKeyBoxStep + c.step, 1, 0x01));
  rig.LoadProgram(TestImage(1000, 3));
  g_checkRequested = 0;
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  for (unsigned id : c.redIds) EXPECT_TRUE(rig.HasLine(Line(id), true)) << id << "\n" << rig.Dump();
  EXPECT_EQ(rig.Texts().back(), Line(c.redIds.back()));
}

// The write failure is expected to end on its own text; no stop line may follow, since the last
// line is compared with the last id.
INSTANTIATE_TEST_SUITE_P(Steps, BoxStep,
                         ::testing::Values(BoxStepCase{"connect", 2, {191}}, BoxStepCase{"write", 3, {282}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Box, CheckThroughTheBoxComparesItsTarget) {
  for (bool same : {true, false}) {
    SCOPED_TRACE(same);
    Rig rig(MakeBox(kKey200), kKey200);
    rig.LoadProgram(TestImage(3000, 5));
    auto& box = rig.Peer<ProgrammerBox>();
    box.target = g_flashImage;
    // A single flipped bit in one byte is enough for the check to report a difference.
    if (!same) box.target[10] ^= 0x40;
    g_ispVerify = 1;
    g_checkRequested = 1;
    rig.engine->StartIspVerify();
    ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    rig.ExpectCleanEnd();
    // Both lines are checked in both passes, so a run that logged the two results together, or
    // neither, would fail.
    EXPECT_EQ(rig.HasLine(Line(kTextVerifyEqual), false), same) << rig.Dump();
    EXPECT_EQ(rig.HasLine(Line(kTextVerifyDiffers), true), !same) << rig.Dump();
    EXPECT_EQ(box.Count(ShortKey(0x04)), 0);  // no set-up: the box only compares
  }
}

TEST(Box, CancelDuringTheBoxDownloadSendsTheBoxCancel) {
  Rig rig(MakeBox(kKey200), kKey200);
  rig.LoadProgram(TestImage(1000, 3));
  g_checkRequested = 0;
  rig.engine->OnBnClickedButtonProgram();
  // Waits until the box has taken over, because the 0x10 request is the cancel meant for the box
  // and has to be seen exactly once.
  ASSERT_TRUE(rig.clock.RunUntil([] { return g_ispState == ISP_BOX_DOWNLOAD; }, 60000));
  rig.engine->OnBnClickedButtonCancel();
  rig.clock.AdvanceBy(2000);
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.Peer<ProgrammerBox>().Count(ShortKey(0x10)), 1);
  EXPECT_TRUE(rig.HasLine(kCancelled, true));
}

// No starter is involved, so the test opens the port itself and turns reception on; otherwise the
// bytes of the answer would be ignored. The answer fills the texts and clears toolQuery again.
TEST(Box, VersionQueryFillsTheUpdateDialogTexts) {
  Rig rig(MakeBox(kKey200), kKey200);
  rig.dlg.baud = 1200;
  IspNotices notices;
  ASSERT_TRUE(rig.engine->OpenSerialPort(notices));
  EXPECT_TRUE(notices.empty());
  rig.dlg.receiving = true;
  rig.dlg.toolQuery = 1;
  // One byte follows the count, 0x44, and the last byte is the XOR of both: 01 ^ 44 = 45.
  const std::uint8_t query[] = {0x55, 0x01, 0x44, 0x45};
  ASSERT_TRUE(rig.engine->SerialSendRaw(query, sizeof query));
  rig.clock.AdvanceBy(500);
  EXPECT_EQ(rig.dlg.toolVersion, 516);
  EXPECT_EQ(rig.dlg.toolTexts[1078], L"V51.60");
  EXPECT_EQ(rig.dlg.toolTexts[1080], L"SN: 00A1B2C3");
  EXPECT_EQ(rig.dlg.toolSerial, 0x00A1B2C3u);
  EXPECT_EQ(rig.dlg.toolQuery, 0);
}

TEST(Box, AnswerOfABareChipClearsTheBoxFlagOfAnEarlierRun) {
  Program100 p({});
  // Simulates what an earlier run with a box leaves behind. If it were not cleared when a bare
  // chip answers, the baud request would carry the box's index instead of the chosen 7.
  g_toolAnswered = 1;  // a box answered the last run
  p.rig.dlg.upgradeBaudSel = 7;
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  p.rig.ExpectCleanEnd();
  EXPECT_EQ(g_toolAnswered, 0);
  const auto& seen = p.chip().Requests();
  // The second request is examined below, so the list must hold at least two.
  ASSERT_GE(seen.size(), 2u);
  // Two bytes follow the count, 01 and the index 07, and the check byte is 02 ^ 01 ^ 07 = 04.
  EXPECT_EQ(seen[1].frame, (Bytes{0x55, 0x02, 0x01, 0x07, 0x04}));  // the chosen index, not the box's 10
  EXPECT_EQ(p.rig.link->openBauds.back(), 57600u);
}

// ---------------------------------------------------------------------------------------------------------

TEST(Secrets, KeyBytesNeverReachTheTrace) {
  Program100 p({});
  p.rig.dlg.image.m_bEncryptedFile = 1;
  // Rising values make the keys easy to recognise: a leak of the first would show as C0 C1 C2, of
  // the second as D0 D1 D2. Searching for three bytes in a row keeps a chance single match from
  // failing the test.
  for (int i = 0; i < 16; ++i) p.rig.dlg.writer.m_key[i] = static_cast<std::uint8_t>(0xC0 + i);
  for (int i = 0; i < 12; ++i) p.rig.dlg.mcuKey[i] = static_cast<std::uint8_t>(0xD0 + i);
  std::string trace;
  test::ScopedDebugCapture previous([&](const std::string& s) { trace += s; });
  p.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(p.rig.RunToEnd()) << p.rig.Dump();
  // Capturing ends before the checks, so output of the checks themselves cannot get into the trace
  // being searched.
  previous.Restore();
  // The set-up went out with the keys (the chip checked its layout) but the trace shows them masked.
  EXPECT_EQ(p.chip().Count(ShortKey(0x04)), 1);
  // Proves that the set-up frame was traced at all. Without it the searches for the key bytes
  // would also pass on an empty trace.
  EXPECT_NE(trace.find("55 2F 04 "), std::string::npos);
  EXPECT_EQ(trace.find("C0 C1 C2"), std::string::npos);
  EXPECT_EQ(trace.find("D0 D1 D2"), std::string::npos);
  EXPECT_NE(trace.find("** ** **"), std::string::npos);
  for (const auto& l : p.rig.dlg.log) EXPECT_EQ(l.text.find("C0"), std::string::npos);
}

}  // namespace
}  // namespace isp_test

namespace isp_test {
namespace {

// A port error becomes pending just as the reply of a state starts to arrive: the send that the reply
// triggers stops the run, and nothing after it moves the state of the ended run.
struct PendingCase {
  const char* name;
  std::uint16_t key;
  // The error is raised at the first byte received while g_ispState has this value.
  int state;
  bool read;
};

// Holds nothing itself; the rows differ in the peer, the button pressed and the state at which the
// error is raised.
class PendingErrorAtReply : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingErrorAtReply, StopsOnceAndStaysIdle) {
  const auto& c = GetParam();
  std::unique_ptr<chipsim::Peer> peer;
  // Bits 8 to 11 of the key give the family. 0x800 needs the downloader peer, the others a
  // bootloader chip.
  if ((c.key & 0x0F00) == 0x800)
    peer = MakeDownloader();
  else
    peer = MakeChip(c.key);
  Rig rig(std::move(peer), c.key);
  rig.LoadProgram(TestImage((c.key & 0x0F00) == 0x800 ? 0x3000 : 2048, 4));
  bool armed = true;
  // Sits between the link and the engine. A count of 0 in the wanted state means the first byte of
  // that reply, so the flag is set before the engine sees any of it. The byte is still passed on,
  // so that the complete reply triggers the next send, which then meets the error. Clearing armed
  // first keeps this to one error per run.
  rig.link->SetReceiver([&](std::uint8_t b) {
    if (armed && g_ispState == c.state && g_rxCount == 0) {
      armed = false;
      g_serialError = true;
    }
    rig.engine->OnCommRxChar(b, 7);
  });
  if (c.read)
    rig.engine->OnBnClickedButtonRead();
  else
    rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  // Without this check a row whose state never occurs would not be recognised as having tested
  // nothing.
  EXPECT_FALSE(armed) << "state never reached";
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.CountText("--> Stop upgrading!"), 1) << rig.Dump();
  EXPECT_EQ(rig.Texts().back(), "--> Stop upgrading!") << rig.Dump();
  EXPECT_TRUE(rig.answer.boxes().empty());
}

// A state needs a chip and a button that lead through it: the loader states use family 0x000, the
// dl_ states family 0x800, and read_enable, read and dl_read are reached with the read button.
INSTANTIATE_TEST_SUITE_P(
    States, PendingErrorAtReply,
    ::testing::Values(PendingCase{"sync", kKey100, ISP_SYNC, false}, PendingCase{"setup", kKey100, ISP_SETUP, false},
                      PendingCase{"loader_erase", kKey000, ISP_LOADER_ERASE, false},
                      PendingCase{"loader", kKey000, ISP_LOADER, false}, PendingCase{"erase", kKey100, ISP_ERASE, false},
                      PendingCase{"write", kKey100, ISP_WRITE, false}, PendingCase{"verify", kKey100, ISP_VERIFY, false},
                      PendingCase{"read_enable", kKey100, ISP_READ_ENABLE, true},
                      PendingCase{"read", kKey100, ISP_READ, true},
                      PendingCase{"dl_chip_info", kKey800, ISP_DL_CHIP_INFO, false},
                      PendingCase{"dl_erase", kKey800, ISP_DL_ERASE, false},
                      PendingCase{"dl_write", kKey800, ISP_DL_WRITE, false},
                      PendingCase{"dl_verify", kKey800, ISP_DL_VERIFY, false},
                      PendingCase{"dl_read", kKey800, ISP_DL_READ, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The size is checked right after the button call, before the clock moves, so no data can have
// arrived yet. The cancel then ends the started run before its rig is destroyed.
TEST(ReadBuffer, IsSizedByTheFlashClassBeforeTheRead) {
  for (auto [key, size] : {std::pair{kKey500, 65536u}, std::pair{kKey200, 32768u}, std::pair{kKey400, 32768u},
                           std::pair{kKey800, 131072u}}) {
    // Both branches are brought to the common base pointer, since the two makers build different
    // peers.
    Rig rig(key == kKey800 ? std::unique_ptr<chipsim::Peer>(MakeDownloader()) : MakeChip(key), key);
    rig.engine->OnBnClickedButtonRead();
    EXPECT_EQ(g_readBackBuffer.size(), size) << key;
    rig.engine->OnBnClickedButtonCancel();
  }
}

}  // namespace
}  // namespace isp_test

namespace isp_test {
namespace {

using chipsim::BootloaderChip;
using chipsim::ProgrammerBox;

TEST(Regions, XdataAndIfbAreWrittenAndRunFromSram) {
  for (int region : {0x04, 0x2B}) {
    SCOPED_TRACE(region);
    Rig rig(MakeChip(kKey100), kKey100);
    // 640 bytes make exactly five blocks of 128, which is the number of writes expected for XDATA
    // below.
    rig.LoadProgram(TestImage(region == 0x04 ? 640 : 256, 14));
    g_writeType = region;
    rig.engine->OnBnClickedButtonProgram();
    ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    rig.ExpectCleanEnd();
    auto& chip = rig.Peer<BootloaderChip>();
    if (region == 0x04) {
      EXPECT_TRUE(std::equal(g_flashImage.begin(), g_flashImage.begin() + 640, chip.xdata.begin()));
      for (const char* l : {"--> Erasing XDATA... ", "--> XDATA erased!", "--> Writing data to XDATA...", "--> XDATA written!",
                            "--> Jumping to SRAM... "})
        EXPECT_TRUE(rig.HasText(l)) << l << "\n" << rig.Dump();
      EXPECT_EQ(chip.Count(chipsim::ShortKey(0x06)), 5);
    } else {
      EXPECT_TRUE(std::equal(g_flashImage.begin(), g_flashImage.begin() + 256, chip.ifb.begin()));
      for (const char* l : {"--> Erasing IFB... ", "--> IFB erased! ", "--> Writing data to IFB...", "--> IFB written!"})
        EXPECT_TRUE(rig.HasText(l)) << l << "\n" << rig.Dump();
      // The IFB run finishes with an end frame, while the XDATA run is expected to log the jump to
      // SRAM.
      EXPECT_EQ(chip.endFrames, 1);
    }
    // Whichever region is written, the main flash must stay blank.
    EXPECT_TRUE(std::all_of(chip.flash.begin(), chip.flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
  }
}

TEST(Regions, XdataIsReadAndTheSramRunEndsTheRun) {
  Rig rig(MakeChip(kKey100), kKey100);
  auto& chip = rig.Peer<BootloaderChip>();
  // The chip holds 2048 bytes but only 1024 are expected back, so this also checks the length that
  // is read.
  chip.xdata = TestImage(2048, 15);
  g_writeType = 0x04;
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.engine->m_nReadLength, 1024u);
  EXPECT_TRUE(std::equal(chip.xdata.begin(), chip.xdata.begin() + 1024, g_readBackBuffer.begin()));
  EXPECT_TRUE(rig.HasText("--> Jumping to SRAM... "));
  const auto& last = chip.Requests().back();
  // The jump to SRAM is the last thing sent. Four bytes follow the count, and the check byte is 04
  // ^ 03 ^ 00 ^ 80 ^ 0B = 8C.
  EXPECT_EQ(last.frame, (Bytes{0x55, 0x04, 0x03, 0x00, 0x80, 0x0B, 0x8C}));
}

// A longer sync answer must not be mistaken for that of a box, so g_toolAnswered stays 0 and the
// run goes on as with the short answer.
TEST(Sync, TheFourByteAnswerIsTakenToo) {
  Rig rig(MakeChip(kKey100, {.longSyncAnswer = true}), kKey100);
  rig.LoadProgram(TestImage(1024, 16));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_TRUE(rig.HasText("--> Verification successful."));
  EXPECT_EQ(g_toolAnswered, 0);
}

// On this chip a refused read enable ends the run with its own line and no stop line, whereas
// family 0x100 tries again.
TEST(HeaderFFChips, ReadEnableErrorStopsQuietly) {
  Rig rig(MakeChip(kKey2749), kKey2749);
  chipsim::Fault f;
  f.kind = chipsim::Fault::Kind::kBadStatus;
  f.key = chipsim::ShortKey(0x09);
  f.status = 0x01;
  rig.Peer<BootloaderChip>().AddFault(f);
  rig.dlg.upgradeBaudSel = 4;
  rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.Texts().back(), "--> Flash read enable error!");
  EXPECT_FALSE(rig.HasText("--> Stop upgrading!"));
}

struct BoxReportCase {
  const char* name;
  // Code and value pairs that the box reports in place of its usual steps. Code 0x8C carries a
  // percentage: {0x8C, 37} moves the bar to 37.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> script;
  std::vector<std::pair<unsigned, bool>> lines;  // string id, red
  bool ends;                                     // the box report ends the run
};

class BoxReport : public ::testing::TestWithParam<BoxReportCase> {};

// Covers both outcomes with one body. A report that does not end the run leaves it in
// ISP_BOX_DOWNLOAD after 20000 ms, and the test then cancels so that the clean end can be checked
// either way.
TEST_P(BoxReport, ShowsItsTextsAndEndsOrGoesOn) {
  const auto& c = GetParam();
  Rig rig(MakeBox(kKey200), kKey200);
  auto& box = rig.Peer<ProgrammerBox>();
  box.script = c.script;
  rig.LoadProgram(TestImage(1000, 3));
  g_checkRequested = 0;
  rig.engine->OnBnClickedButtonProgram();
  const bool ended = rig.RunToEnd(20000);
  EXPECT_EQ(ended, c.ends) << rig.Dump();
  for (const auto& [id, red] : c.lines) EXPECT_TRUE(rig.HasLine(Line(id), red)) << id << "\n" << rig.Dump();
  if (!ended) {
    EXPECT_EQ(g_ispState, ISP_BOX_DOWNLOAD);
    rig.engine->OnBnClickedButtonCancel();
    rig.clock.AdvanceBy(1000);
  }
  rig.ExpectCleanEnd();
}

// A red line does not by itself mean the end: code 0x12 logs string 283 in red and the run goes
// on, while code 0x11 logs 284 and stops.
INSTANTIATE_TEST_SUITE_P(
    Steps, BoxReport,
    ::testing::Values(BoxReportCase{"no_target", {{1, 1}}, {{188, true}, {189, true}}, true},
                      BoxReportCase{"power_on", {{0x11, 1}}, {{284, true}}, true},
                      BoxReportCase{"power_off_goes_on", {{0x12, 1}, {0x8C, 40}}, {{283, true}}, false},
                      BoxReportCase{"limit", {{0x13, 0}}, {{310, true}}, true},
                      BoxReportCase{"writer_id", {{0x14, 0}}, {{311, true}}, true},
                      BoxReportCase{"whole_chip_erase_text", {{2, 0}, {4, 0}}, {{113, false}, {184, false}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Box, PercentageMovesTheProgressBar) {
  Rig rig(MakeBox(kKey200), kKey200);
  rig.Peer<ProgrammerBox>().script = {{0x8C, 37}};
  rig.LoadProgram(TestImage(1000, 3));
  g_checkRequested = 0;
  rig.engine->OnBnClickedButtonProgram();
  rig.RunToEnd(3000, 0);
  // Has to be read before the cancel, because the end of a run sets the bar to 100.
  EXPECT_EQ(rig.dlg.progPos, 37);
  rig.engine->OnBnClickedButtonCancel();
  rig.clock.AdvanceBy(500);
}

TEST(Box, VerifyResultsHaveTheirTexts) {
  struct Row {
    int result;
    unsigned id;
    bool red;
    bool ends;
  };
  // Results 2 and 3 end the run with a red line. Result 4 logs a normal line and leaves the run
  // active, so that pass has to cancel.
  for (const Row& r : {Row{2, 188, true, true}, Row{3, 289, true, true}, Row{4, 110, false, false}}) {
    SCOPED_TRACE(r.result);
    Rig rig(MakeBox(kKey200), kKey200);
    rig.Peer<ProgrammerBox>().verifyResult = r.result;
    rig.LoadProgram(TestImage(1000, 3));
    g_ispVerify = 1;
    g_checkRequested = 1;
    rig.engine->StartIspVerify();
    EXPECT_EQ(rig.RunToEnd(5000), r.ends) << rig.Dump();
    EXPECT_TRUE(rig.HasLine(Line(r.id), r.red)) << rig.Dump();
    if (!r.ends) {
      EXPECT_TRUE(rig.HasText(Line(kTextConnectedToTarget)));
      rig.engine->OnBnClickedButtonCancel();
      rig.clock.AdvanceBy(500);
    }
    rig.ExpectCleanEnd();
  }
}

// The simulated chip keeps reporting its old model after the initialisation. The log must name
// that model, and the count of 1 shows that the request is not repeated after the mismatch.
TEST(DownloaderInit, AChipThatStaysAnotherModelFailsTheInit) {
  Rig rig(std::make_unique<chipsim::Downloader800>(
              chipsim::DownloaderConfig{.model = 0x1234, .name = "OTHER", .keepModelOnInit = true}),
          kKey800);
  rig.engine->StartWriteModel();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_TRUE(rig.HasText("--> IC initialisation failed"));
  EXPECT_TRUE(rig.HasText("--> IC model mismatch, the chip's model is: OTHER"));
  EXPECT_EQ(rig.Texts().back(), "--> Stop upgrading!");
  EXPECT_EQ(rig.Peer<chipsim::Downloader800>().Count(chipsim::LongKey(0x02)), 1);
}


// How a run ends: the bar is left full on the 0-100 range with a step of one, the receive flag is off, and the
// port is closed with its queue drained, or cut short when the user cancelled.
TEST(RunEnds, TheBarIsFullAndThePortClosedTheRunsWay) {
  struct Case {
    const char* what;
    std::uint16_t key;
    // 0 leaves g_writeType as the rig set it.
    int writeType;
    bool cancel;
    bool checkCleared;  // the end clears the check request
  };
  // The reads end by themselves and drain the port; the cancelled programs cut it short. The XDATA
  // read is the one ending that leaves the check request set.
  for (const Case c : {Case{"XDATA read, ended by the SRAM run", kKey100, 0x04, false, false},
                       Case{"downloader read", kKey800, 0, false, true},
                       Case{"cancelled program, family 0x100", kKey100, 0, true, true},
                       Case{"cancelled program, family 0x800", kKey800, 0, true, true}}) {
    SCOPED_TRACE(c.what);
    Rig rig((c.key & 0x0F00) == 0x800 ? std::unique_ptr<chipsim::Peer>(MakeDownloader())
                                      : std::unique_ptr<chipsim::Peer>(MakeChip(c.key)),
            c.key);
    if (c.writeType) g_writeType = c.writeType;
    if (c.cancel) {
      // The run has to be held in the middle of its blocks, or it could finish within the 300 ms
      // and there would be nothing left to cancel.
      rig.StartProgramThatStallsMidBlocks();
      EXPECT_FALSE(rig.RunToEnd(300, 0));
      ASSERT_TRUE(rig.dlg.portOpen);
      // Values no ending leaves, so that the end is seen setting each of them.
      rig.dlg.progLo = 3;
      rig.dlg.progHi = 7;
      rig.dlg.progPos = 5;
      rig.dlg.progStep = 2;
      g_checkRequested = 1;
      rig.engine->OnBnClickedButtonCancel();
      rig.clock.AdvanceBy(1000);
    } else {
      rig.engine->OnBnClickedButtonRead();
      ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    }
    rig.ExpectCleanEnd();
    EXPECT_EQ(rig.dlg.progLo, 0);
    EXPECT_EQ(rig.dlg.progHi, 100);
    EXPECT_EQ(rig.dlg.progPos, 100);
    EXPECT_EQ(rig.dlg.progStep, 1);
    EXPECT_EQ(g_checkRequested, c.checkCleared ? 0 : 1);
    EXPECT_EQ(g_rxCount, 0u);
    EXPECT_EQ(rig.dlg.abortedCloses, c.cancel ? 1 : 0);
    // A lower bound, because closes before the end of the run may be drained as well.
    if (!c.cancel) EXPECT_GE(rig.dlg.drainedCloses, 1);
  }
}

}  // namespace
}  // namespace isp_test
