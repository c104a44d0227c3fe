// Family 0x800 through its USB-serial downloader on the virtual clock: the link phase (including twelve
// unanswered probes), the switch to 115200, chip information, erase, 512-byte blocks from 0x1000, verify by the
// chip's sum, read, write model, and every error reply with its text.
#include <gtest/gtest.h>

#include <regex>

#include "engine/flash_image.h"
#include "platform/strings.h"
#include "tests/isp/isp_rig.h"
#include "res/string_ids.h"

namespace isp_test {
namespace {

using chipsim::Downloader800;
using chipsim::DownloaderConfig;
using chipsim::Fault;
using chipsim::LongKey;
using K = Fault::Kind;

// Last log line of the runs that end on an error.
const std::string kStop = "--> Stop upgrading!";

// Builds a fault for one answer of the simulator. The occurrence counts requests with that key
// from 1, so At(K::kBadCheck, LongKey(0x08), 4) spoils the answer to the fourth block read. The
// status matters to kBadStatus; callers using other kinds leave it at its default.
Fault At(K kind, int key, int occurrence, std::uint8_t status = 1) {
  Fault f;
  f.kind = kind;
  f.key = key;
  f.occurrence = occurrence;
  f.status = status;
  return f;
}

// A rig with the simulated downloader and, unless bytes is 0, a loaded program. The default
// 0x20000 bytes fill 256 blocks of 512; tests that read or write the model pass 0 because they
// need no image.
struct Run800 {
  explicit Run800(DownloaderConfig cfg = {}, std::size_t bytes = 0x20000) : rig(MakeDownloader(cfg), kKey800) {
    if (bytes) rig.LoadProgram(TestImage(bytes, 31));
  }
  // The rig holds the simulator under its general type; this gives access to the downloader's own
  // members such as flash, bootArea and probes.
  Downloader800& dl() { return rig.Peer<Downloader800>(); }
  Rig rig;
};

// Replaces decimal figures by T so that the whole log can be compared although the elapsed time
// varies: "--> Time consumption: 12.34s" becomes "--> Time consumption: Ts". Whole numbers without
// a point stay as they are.
std::vector<std::string> Normalised(const Rig& rig) {
  std::vector<std::string> out;
  static const std::regex number(R"(\d+\.\d+)");
  for (const auto& t : rig.Texts()) out.push_back(std::regex_replace(t, number, "T"));
  return out;
}

TEST(Downloader, ProgramsFromTheBootAreaEndVerifiesAndEnds) {
  Run800 r;
  r.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
  r.rig.ExpectCleanEnd();
  auto& dl = r.dl();
  EXPECT_TRUE(std::equal(g_flashImage.begin() + 0x1000, g_flashImage.end(), dl.flash.begin() + 0x1000));
  EXPECT_TRUE(std::equal(dl.bootArea.begin(), dl.bootArea.end(), dl.flash.begin()));  // never written
  // The first block written is block 8, and 248 blocks in all.
  const auto& seen = dl.Requests();
  auto first = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.key == LongKey(0x06); });
  ASSERT_NE(first, seen.end());
  // The address bytes 00 10 00 give 0x1000, which is 8 × 512, and the 02 00 after them is the
  // block length of 512.
  EXPECT_EQ(Bytes(first->frame.begin(), first->frame.begin() + 9),
            (Bytes{0x55, 0x02, 0x06, 0x06, 0x00, 0x10, 0x00, 0x02, 0x00}));
  // 0x20000 less the boot area of 0x1000 leaves 126976 bytes, and 126976 / 512 = 248.
  EXPECT_EQ(dl.Count(LongKey(0x06)), 248);
  EXPECT_EQ(dl.Count(LongKey(0x02)), 2);  // after the verify, and once more at the end
  // The port is opened twice: at 1200 for the link phase, then at 115200 for the work with the
  // chip.
  EXPECT_EQ(r.rig.link->openBauds, (std::vector<unsigned>{1200, 115200}));
  // The comparison is exact and ordered, so a missing, extra or swapped line fails.
  const std::vector<std::string> expect = {
      "--> In synchronization...",  Line(kTextDownloaderConnected), "--> In synchronization...",
      Line(kTextConnectedToTarget), "--> IC model matches",           Line(kTextErased),
      "--> Programming...",         Line(kTextProgramDone),           Line(kTextVerifyStart),
      Line(kTextVerified),          Line(kTextVerified),              "--> Time consumption: Ts"};
  EXPECT_EQ(Normalised(r.rig), expect) << r.rig.Dump();
}

TEST(Downloader, VerifyRunComparesTheChipsSum) {
  for (bool same : {true, false}) {
    SCOPED_TRACE(same);
    Run800 r;
    // Nothing is programmed in this test, so the chip's flash is filled by hand with what a
    // successful run would have left.
    std::copy(g_flashImage.begin() + 0x1000, g_flashImage.end(), r.dl().flash.begin() + 0x1000);
    // Flipping the lowest bit changes the byte by one, which is sure to change the sum. Address
    // 0x5000 lies beyond the boot area and so within the range compared.
    if (!same) r.dl().flash[0x5000] ^= 0x01;
    g_ispVerify = 1;
    r.rig.engine->StartIspVerify();
    ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
    r.rig.ExpectCleanEnd();
    EXPECT_EQ(r.dl().Count(LongKey(0x05)), 0);  // nothing erased
    if (same) {
      // One line comes from the comparison and one from the end of the run, as in the program run.
      EXPECT_EQ(r.rig.CountText(Line(kTextVerified)), 2) << r.rig.Dump();
    } else {
      EXPECT_TRUE(r.rig.HasLine(Line(kTextVerifyFailed), true));
      // The run's last lines do not claim success after a failed verify.
      EXPECT_EQ(r.rig.CountText(Line(kTextVerified)), 0) << r.rig.Dump();
    }
  }
}

TEST(Downloader, ReadsBlocks8To255AndTheChipAgreesOnTheirSum) {
  Run800 r({}, 0);
  // i * 5 alone repeats every 256 bytes and would make the blocks identical. Adding the block
  // number i >> 9 tells them apart, so a swapped block is noticed: address 0x1000 holds 0x08 and
  // address 0x1200 holds 0x09.
  for (std::size_t i = 0x1000; i < r.dl().flash.size(); ++i) r.dl().flash[i] = static_cast<std::uint8_t>(i * 5 + (i >> 9));
  r.rig.engine->OnBnClickedButtonRead();
  ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
  r.rig.ExpectCleanEnd();
  EXPECT_EQ(r.dl().Count(LongKey(0x08)), 248);
  // 248 blocks of 512 bytes are 0x1F000; the boot area is not part of the read.
  EXPECT_EQ(r.rig.engine->m_nReadLength, 0x1F000u);
  ASSERT_GE(g_readBackBuffer.size(), 0x1F000u);
  // The buffer starts with the first block read, so index 0 holds the byte of flash address
  // 0x1000.
  EXPECT_TRUE(std::equal(r.dl().flash.begin() + 0x1000, r.dl().flash.end(), g_readBackBuffer.begin()));
  EXPECT_EQ(r.rig.engine->m_nReadChecksum, ByteSumChecksum(r.dl().flash.data() + 0x1000, 0x1F000));
  EXPECT_TRUE(r.rig.HasText("--> Reading FLASH data..."));
  EXPECT_TRUE(r.rig.HasLine(Line(kTextVerified), false)) << r.rig.Dump();
  EXPECT_EQ(r.rig.dlg.readBackShown, 0x1F000u);
  EXPECT_EQ(r.rig.dlg.bufferPage, 1);
  EXPECT_EQ(g_ispReadFlag, 0);

  // The 128 KB compare: image address 0x1000 on against the read-back data.
  g_flashImage.assign(0x20000, 0xFF);
  // The image is indexed by flash address and the buffer from 0x1000 on, so image byte 0x1FFFF is
  // compared with buffer byte 0x1EFFF.
  std::copy(r.dl().flash.begin() + 0x1000, r.dl().flash.end(), g_flashImage.begin() + 0x1000);
  // Emptied so that the success line of the read cannot satisfy the check of this compare.
  r.rig.dlg.log.clear();
  r.rig.engine->OnBnClickedButtonVerify();
  EXPECT_TRUE(r.rig.HasLine(Line(kTextVerified), false)) << r.rig.Dump();
  g_flashImage[0x1FFFF] ^= 1;  // the last byte counts too
  r.rig.dlg.log.clear();
  r.rig.engine->OnBnClickedButtonVerify();
  EXPECT_TRUE(r.rig.HasLine(Line(kTextVerifyFailed), true)) << r.rig.Dump();
}

TEST(Downloader, WriteModelInitialisesTheChip) {
  Run800 r({}, 0);
  r.rig.engine->StartWriteModel();
  ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
  r.rig.ExpectCleanEnd();
  // The request carries the first 16 bytes of g_initIcBlock, and they must arrive unchanged.
  EXPECT_TRUE(std::equal(g_initIcBlock.begin(), g_initIcBlock.begin() + 16, r.dl().initBlock.begin()));
  EXPECT_TRUE(r.rig.HasText("--> Initialising the IC..."));
  EXPECT_TRUE(r.rig.HasText("--> IC initialised"));
  EXPECT_EQ(r.rig.Texts().back(), "--> Chip initialisation finished!");
  // The operation is back at programming after the run, so a later start does not write the model
  // again.
  EXPECT_EQ(g_ispOperation, ISP_OP_PROGRAM);
}

TEST(Downloader, WriteModelRepeatsAnUnansweredInitRequest) {
  Run800 r({}, 0);
  r.dl().AddFault(At(K::kSilence, LongKey(0x0A), 1));
  r.rig.engine->StartWriteModel();
  ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
  r.rig.ExpectCleanEnd();
  const auto& seen = r.dl().Requests();
  // One request that got no answer and one repeat that did.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.key == LongKey(0x0A); }), 2);
  EXPECT_TRUE(std::equal(g_initIcBlock.begin(), g_initIcBlock.begin() + 16, r.dl().initBlock.begin()));
  EXPECT_EQ(r.rig.Texts().back(), "--> Chip initialisation finished!");
}

TEST(Downloader, TwelveUnansweredProbesSayNoDownloaderAndGoOn) {
  // With 0 the simulator answers no probe at all, yet it still serves the commands that follow, so
  // the run can complete.
  Run800 r({.answerAtProbe = 0});
  r.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
  r.rig.ExpectCleanEnd();
  EXPECT_EQ(r.dl().probes, 12);
  EXPECT_TRUE(r.rig.HasLine(Line(kTextNoDownloader), true)) << r.rig.Dump();
  EXPECT_FALSE(r.rig.HasText(Line(kTextDownloaderConnected)));
  EXPECT_TRUE(std::equal(g_flashImage.begin() + 0x1000, g_flashImage.end(), r.dl().flash.begin() + 0x1000));
}

TEST(Downloader, EleventhProbeAnsweredIsAConnection) {
  // The last answer but one that can still come before the twelve probes are used up. The small
  // image of 0x3000 bytes leaves 16 blocks to write.
  Run800 r({.answerAtProbe = 11}, 0x3000);
  r.rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
  r.rig.ExpectCleanEnd();
  EXPECT_EQ(r.dl().probes, 11);
  EXPECT_TRUE(r.rig.HasText(Line(kTextDownloaderConnected)));
  EXPECT_FALSE(r.rig.HasText(Line(kTextNoDownloader)));
}

// One faulty start or reply and the log it must produce. Lines and ids are looked up anywhere in
// the log; when stop is false the last line is not checked.
struct ErrorCase {
  const char* name;
  DownloaderConfig cfg;
  std::vector<Fault> faults;
  std::vector<std::string> fixedLines;  // in the log, fixed texts
  std::vector<unsigned> ids;            // in the log, "--> " + string
  bool stop;                            // ends with "Stop upgrading!"
};

class DownloaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DownloaderError, EndsWithItsText) {
  const auto& c = GetParam();
  Run800 r(c.cfg, 0x3000);
  for (const auto& f : c.faults) r.dl().AddFault(f);
  r.rig.engine->OnBnClickedButtonProgram();
  // Both sorts of case have to end by themselves: the fatal ones by stopping, the others by
  // repeating the request until it passes.
  ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
  r.rig.ExpectCleanEnd();
  for (const auto& l : c.fixedLines) EXPECT_TRUE(r.rig.HasText(l)) << l << "\n" << r.rig.Dump();
  for (unsigned id : c.ids) EXPECT_TRUE(r.rig.HasText(Line(id))) << id << "\n" << r.rig.Dump();
  if (c.stop) {
    EXPECT_EQ(r.rig.Texts().back(), kStop) << r.rig.Dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DownloaderError,
    ::testing::Values(
        ErrorCase{"power_still_on", {.linkCode = 0x81}, {}, {}, {284}, true},
        ErrorCase{"power_cycle_failed", {.syncStatus = 2}, {}, {"--> The downloader failed to power-cycle and reset the chip!"}, {}, true},
        ErrorCase{"erase", {}, {At(K::kBadStatus, LongKey(0x05), 1, 0x04)}, {}, {287}, true},
        // Errors that are repeated until they pass: the run completes.
        ErrorCase{"write_rewritten", {}, {At(K::kBadStatus, LongKey(0x06), 3, 0x04)}, {}, {293, 292}, false},
        ErrorCase{"end_repeated", {}, {At(K::kBadStatus, LongKey(0x02), 1, 0x04)}, {}, {293}, false},
        ErrorCase{"write_silent_resent", {}, {At(K::kSilence, LongKey(0x06), 2)}, {}, {292, 230}, false},
        ErrorCase{"chip_info_silent_resent", {}, {At(K::kSilence, LongKey(0x03), 1)}, {"--> IC model matches"}, {292}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The name fills its eleven bytes completely, so the log line shows whether a character is lost or
// added at the end.
TEST(Downloader, ModelMissingFromTheCatalogueIsAMismatchShownWithItsElevenNameBytes) {
  Rig rig(std::make_unique<Downloader800>(DownloaderConfig{.model = 0x1111, .name = "ABCDEFGHIJK"}), kKey800);
  rig.LoadProgram(TestImage(0x3000, 2));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_TRUE(rig.HasText("--> IC model mismatch, the chip's model is: ABCDEFGHIJK")) << rig.Dump();
  EXPECT_EQ(rig.Texts().back(), kStop);
  EXPECT_EQ(rig.Peer<Downloader800>().Count(LongKey(0x05)), 0);  // nothing erased
}

TEST(Downloader, SyncStatus1OnlyLogsAndWaits) {
  Run800 r({.syncStatus = 1}, 0x3000);
  r.rig.engine->OnBnClickedButtonProgram();
  // The run is expected not to end: the state stays at ISP_SYNC with its timer off, so no retry is
  // pending and the user has to cancel.
  EXPECT_FALSE(r.rig.RunToEnd(3000, 0));
  EXPECT_EQ(g_ispState, ISP_SYNC);
  EXPECT_TRUE(r.rig.HasText(Line(kTextConnectTargetFailed)));
  EXPECT_FALSE(r.rig.timers.IsTimerSet(TIMER_ISP_SYNC));
  r.rig.engine->OnBnClickedButtonCancel();
  // Closing down after a Cancel takes virtual time, which passes only when the test advances the
  // clock.
  r.rig.clock.AdvanceBy(500);
  r.rig.ExpectCleanEnd();
}

TEST(Downloader, BadReadBlockIsReportedAndTheRunWaits) {
  Run800 r({}, 0);
  r.dl().AddFault(At(K::kBadCheck, LongKey(0x08), 4));
  r.rig.engine->OnBnClickedButtonRead();
  EXPECT_FALSE(r.rig.RunToEnd(5000, 0));
  EXPECT_TRUE(r.rig.HasLine("--> Read failed!!!!!", true));
  // The count stays at four: the bad block is neither asked for again nor skipped in favour of the
  // next one.
  EXPECT_EQ(r.dl().Count(LongKey(0x08)), 4);
  r.rig.engine->OnBnClickedButtonCancel();
  r.rig.clock.AdvanceBy(500);
  r.rig.ExpectCleanEnd();
}

TEST(Downloader, CancelDuringTheWriteSendsTheEndCommandOnly) {
  Run800 r;
  r.rig.engine->OnBnClickedButtonProgram();
  // Waits for the twentieth of 248 block writes, so that the Cancel falls well inside the write
  // phase.
  ASSERT_TRUE(r.rig.clock.RunUntil([&] { return r.dl().Count(LongKey(0x06)) == 20; }, 600000));
  r.rig.clock.AdvanceBy(1);
  r.rig.engine->OnBnClickedButtonCancel();
  r.rig.clock.AdvanceBy(3000);
  r.rig.ExpectCleanEnd();
  const auto& seen = r.dl().Requests();
  EXPECT_EQ(seen.back().key, LongKey(0x02));  // no short end frame after it
  EXPECT_TRUE(r.rig.HasLine("--> The operation has been cancelled by the user!", true));
}

TEST(Downloader, ProgramOfOnlyTheBootAreaIsRefusedBeforeTheRun) {
  // 4096 bytes are exactly the boot area, blocks 0 to 7, which leaves nothing to write from 0x1000
  // on.
  Run800 r({}, 4096);
  EXPECT_EQ(r.rig.engine->OnBnClickedButtonProgram(),
            (IspNotices{ProgramBoxOf(kTextTooSmall, platform::MB_OK | platform::MB_ICONWARNING)}));
  EXPECT_EQ(g_ispState, ISP_IDLE);
  EXPECT_TRUE(r.rig.HasLine(Line(kTextTooSmall), true));
  EXPECT_FALSE(r.rig.dlg.busy);
  // Gives a timer armed by mistake the chance to fire and send something before the requests are
  // checked.
  r.rig.clock.AdvanceBy(2000);
  EXPECT_TRUE(r.dl().Requests().empty());
}

}  // namespace
// Program loads the file again when pressed: the refusal of a program within the boot area looks at the image
// that load left, not at the one before the press.
TEST(Downloader, TheBootAreaRefusalLooksAtTheImageThePressLoaded) {
  // Sizes of the image before the press and of the one the press loads, chosen on opposite sides
  // of the 4096-byte limit so that judging the wrong image gives the wrong result in both cases.
  struct Case {
    std::size_t before, loaded;
    bool refused;
  };
  for (const Case c : {Case{0x20000, 4096, true}, Case{4096, 8192, false}}) {
    SCOPED_TRACE(c.loaded);
    Run800 r({}, c.before);
    // Stands in for loading the file again: the press calls it, and it replaces g_flashImage
    // before the size is judged. Returning true reports that the load succeeded.
    r.rig.dlg.reload = [&] {
      r.rig.LoadProgram(TestImage(c.loaded, 32));
      return true;
    };
    const IspNotices notices = r.rig.engine->OnBnClickedButtonProgram();
    if (c.refused) {
      EXPECT_EQ(notices, (IspNotices{ProgramBoxOf(kTextTooSmall, platform::MB_OK | platform::MB_ICONWARNING)}));
      EXPECT_EQ(g_ispState, ISP_IDLE);
      r.rig.clock.AdvanceBy(2000);
      EXPECT_TRUE(r.dl().Requests().empty());
    } else {
      EXPECT_TRUE(notices.empty());
      ASSERT_TRUE(r.rig.RunToEnd()) << r.rig.Dump();
      r.rig.ExpectCleanEnd();
      // Compares up to the loaded size: for 8192 bytes that is 0x1000 to 0x1FFF, or 8 blocks.
      EXPECT_TRUE(std::equal(g_flashImage.begin() + 0x1000, g_flashImage.begin() + c.loaded,
                             r.dl().flash.begin() + 0x1000));
    }
  }
}

}  // namespace isp_test
