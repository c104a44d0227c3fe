// Faults of the chip's answers that a careless handler would take for success: a well-formed answer to another
// command in every state that waits for a status, a baud test pattern damaged at its first, middle or last
// byte; the page that a failed block write erases; and a Cancel that cuts the port short instead of draining it.
#include <gtest/gtest.h>

#include "engine/flash_image.h"
#include "engine/isp_constants.h"
#include "tests/isp/isp_rig.h"
#include "res/string_ids.h"

namespace isp_test {
namespace {

using chipsim::BootloaderChip;
using chipsim::Fault;
using chipsim::LongKey;
using chipsim::ShortKey;
using K = Fault::Kind;

enum class Op { kProgram, kRead };

// Picks the simulator by the family digit alone: 0x1810 & 0x0F00 is 0x800 and gets the downloader,
// while other families get the bootloader chip.
std::unique_ptr<chipsim::Peer> PeerFor(std::uint16_t key) {
  if ((key & 0x0F00) == 0x800) return MakeDownloader();
  return MakeChip(key);
}

// Sets the region before the press, since the run reads g_writeType. A read returns early because
// it needs no image.
void Start(Rig& rig, Op op, std::uint16_t key, int region) {
  g_writeType = region;
  if (op == Op::kRead) {
    rig.engine->OnBnClickedButtonRead();
    return;
  }
  const bool flash = region == 0x28;
  // The image must be long enough for the faulted block to exist. In family 0x800 the first 4096
  // bytes are not written, so 9000 leaves 4904, more than the two blocks that the dl_write case
  // needs.
  rig.LoadProgram(TestImage(flash ? ((key & 0x0F00) == 0x800 ? 9000 : 3000) : (region == 0x04 ? 640 : 256), 5));
  rig.engine->OnBnClickedButtonProgram();
}

struct EchoCase {
  const char* name;
  std::uint16_t chipKey;
  Op op;
  int region;
  int requestKey;  // the request whose answer is another command's
  // Counted from 1; a later occurrence lets the earlier answers through, so the fault meets a run
  // already under way.
  int occurrence;
  // The state in which the run must stay; not looked at when resent is true.
  int waitingState;
  bool resent;  // the engine's resend timer asks again, and the run then ends well
};

class WrongEcho : public ::testing::TestWithParam<EchoCase> {};

// Gives one request an answer that is well formed but belongs to another command. The engine must
// not move on: it either asks again after a timeout and finishes, or stays in its state until
// cancelled.
TEST_P(WrongEcho, IsNotTakenForTheStatus) {
  const EchoCase& c = GetParam();
  Rig rig(PeerFor(c.chipKey), c.chipKey);
  Fault f;
  f.kind = K::kOtherCommand;
  f.key = c.requestKey;
  f.occurrence = c.occurrence;
  // Addressed through the common base type, because the case may use either simulator.
  rig.Peer<chipsim::Peer>().AddFault(f);
  if (c.chipKey == kKey2749) rig.dlg.upgradeBaudSel = 4;
  Start(rig, c.op, c.chipKey, c.region);
  if (c.resent) {
    ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
    rig.ExpectCleanEnd();
    // The wrongly answered request and at least one repeat: for dl_write, whose second block is
    // hit, that makes three or more.
    EXPECT_GE(rig.Peer<chipsim::Peer>().Count(c.requestKey), c.occurrence + 1) << "asked again";
    EXPECT_FALSE(rig.HasLine(Line(kTextVerifyFailed), true)) << rig.Dump();
    return;
  }
  EXPECT_FALSE(rig.RunToEnd(5000, 0)) << rig.Dump();
  EXPECT_EQ(g_ispState, c.waitingState) << rig.Dump();
  const auto& seen = rig.Peer<chipsim::Peer>().Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().key, c.requestKey) << "nothing was sent after the wrong answer";
  // No repeat either: the count is still that of the wrongly answered request.
  EXPECT_EQ(rig.Peer<chipsim::Peer>().Count(c.requestKey), c.occurrence);
  // Cancel must still lead out of the waiting state to a clean end.
  rig.engine->OnBnClickedButtonCancel();
  rig.clock.AdvanceBy(1000);
  rig.ExpectCleanEnd();
}

// Each row pairs a request with the state that waits for its status. Just dl_write has a resend
// timer; the other rows wait until the Cancel.
INSTANTIATE_TEST_SUITE_P(
    States, WrongEcho,
    ::testing::Values(
        EchoCase{"setup", kKey100, Op::kProgram, 0x28, ShortKey(0x04), 1, ISP_SETUP, false},
        EchoCase{"erase", kKey100, Op::kProgram, 0x28, ShortKey(0x05), 1, ISP_ERASE, false},
        EchoCase{"write", kKey100, Op::kProgram, 0x28, ShortKey(0x06), 3, ISP_WRITE, false},
        EchoCase{"verify_jump", kKey000, Op::kProgram, 0x28, ShortKey(0x03), 1, ISP_VERIFY, false},
        EchoCase{"loader_erase", kKey000, Op::kProgram, 0x28, ShortKey(0x05), 1, ISP_LOADER_ERASE, false},
        EchoCase{"loader_block", kKey000, Op::kProgram, 0x28, ShortKey(0x06), 2, ISP_LOADER, false},
        EchoCase{"read_enable", kKey100, Op::kRead, 0x28, ShortKey(0x09), 1, ISP_READ_ENABLE, false},
        EchoCase{"read_enable_ff", kKey2749, Op::kRead, 0x28, ShortKey(0x09), 1, ISP_READ_ENABLE, false},
        EchoCase{"run_sram", kKey100, Op::kProgram, 0x04, ShortKey(0x03), 1, ISP_RUN_SRAM, false},
        EchoCase{"dl_erase", kKey800, Op::kProgram, 0x28, LongKey(0x05), 1, ISP_DL_ERASE, false},
        EchoCase{"dl_end", kKey800, Op::kProgram, 0x28, LongKey(0x02), 1, ISP_DL_END, false},
        EchoCase{"dl_write", kKey800, Op::kProgram, 0x28, LongKey(0x06), 2, ISP_DL_WRITE, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------

class DamagedPattern : public ::testing::TestWithParam<std::size_t> {};

// Flips one byte of the answer to the baud test at the offset given by the parameter. The run must
// compare the pattern to its end and stop by itself before the set-up.
TEST_P(DamagedPattern, StopsTheRun) {
  Rig rig(MakeChip(kKey100), kKey100);
  Fault f;
  f.kind = K::kFlipByte;
  f.key = ShortKey(0x02);
  f.offset = GetParam();
  rig.Peer<BootloaderChip>().AddFault(f);
  rig.LoadProgram(TestImage(4096, 6));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_TRUE(rig.HasLine("--> Baud rate test error!", true)) << rig.Dump();
  EXPECT_EQ(rig.Texts().back(), "--> Stop upgrading!");
  EXPECT_EQ(rig.Peer<BootloaderChip>().Count(ShortKey(0x04)), 0) << "no set-up after a bad pattern";
}

// Offsets count from 0, so 254 is the last byte of a 255-byte pattern; a comparison one byte short
// would miss it.
INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, DamagedPattern, ::testing::Values(0u, 127u, 254u));

// ---------------------------------------------------------------------------------------------------------

struct RetryCase {
  // Block number from 0, in units of 128 bytes; the page is this number divided by 8, rounded
  // down.
  int failedBlock;
  std::uint8_t page;  // the 1 KB page erased: blocks 8 × page to 8 × page + 7
};

class RetriedErase : public ::testing::TestWithParam<RetryCase> {};

// Lets one block write fail once, then follows the recovery: a single page erase, a rewrite from
// the start of that page, and a flash that matches the image in the end.
TEST_P(RetriedErase, ErasesThePageOfTheFailedBlockAndRewritesItFromItsFirstBlock) {
  const RetryCase c = GetParam();
  Rig rig(MakeChip(kKey100), kKey100);  // 16 KB, no loader: the nth block write is block n - 1
  Fault f;
  f.kind = K::kBadStatus;
  f.key = ShortKey(0x06);
  f.occurrence = c.failedBlock + 1;
  f.status = 0x07;
  rig.Peer<BootloaderChip>().AddFault(f);
  // Fills the chip completely: 16384 / 128 = 128 blocks, so the whole flash can be compared with
  // the image.
  rig.LoadProgram(TestImage(16384, 7));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  auto& chip = rig.Peer<BootloaderChip>();
  EXPECT_TRUE(chip.flash == g_flashImage);
  const auto& seen = chip.Requests();
  auto erase = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.key == ShortKey(0x0A); });
  ASSERT_NE(erase, seen.end());
  EXPECT_EQ(chip.Count(ShortKey(0x0A)), 1);
  // The middle byte of the page address: page × 1024 >> 8 is page × 4. Page 12 starts at 0x3000
  // and gives 0x30; the largest, page 15, gives 0x3C and still fits the byte.
  const std::uint8_t mid = static_cast<std::uint8_t>(c.page * 4);
  // The last byte is the XOR of the bytes after 0x55; the two zero bytes are left out because they
  // do not change it.
  EXPECT_EQ(erase->frame, (Bytes{0x55, 0x05, 0x0A, 0x28, 0x00, mid, 0x00,
                                 static_cast<std::uint8_t>(0x05 ^ 0x0A ^ 0x28 ^ mid)}));
  // The next request is read through erase[1], so it has to exist.
  ASSERT_NE(erase + 1, seen.end());
  const std::uint32_t address = c.page * 1024u;
  EXPECT_EQ(Bytes(erase[1].frame.begin(), erase[1].frame.begin() + 7),
            (Bytes{0x55, 0x86, 0x06, 0x28, static_cast<std::uint8_t>(address >> 16),
                   static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)}))
      << "the rewrite starts at the page's first block";
  // For block 100 there are 101 writes up to the failure, then blocks 96 to 127 again, 32 more:
  // 133, which is 128 + 1 + 100 % 8.
  EXPECT_EQ(chip.Count(ShortKey(0x06)), 128 + 1 + c.failedBlock % 8) << "each block of the page once more";
}

// Covers the first and last block of pages 0 and 1, where a rounding error would pick the
// neighbouring page, one block in mid-page and the last block of the chip.
INSTANTIATE_TEST_SUITE_P(Blocks, RetriedErase,
                         ::testing::Values(RetryCase{0, 0}, RetryCase{7, 0}, RetryCase{8, 1}, RetryCase{15, 1},
                                           RetryCase{100, 12}, RetryCase{127, 15}),
                         [](const auto& info) { return "block_" + std::to_string(info.param.failedBlock); });

// ---------------------------------------------------------------------------------------------------------

TEST(CancelPort, ACancelledRunAbortsThePortInsteadOfDrainingIt) {
  for (const std::uint16_t key : {kKey100, kKey800}) {
    SCOPED_TRACE(key);
    Rig rig(PeerFor(key), key);
    rig.StartProgramThatStallsMidBlocks();
    EXPECT_FALSE(rig.RunToEnd(300, 0));
    // Without an open port the Cancel would have nothing to abort and the counts below would prove
    // nothing.
    ASSERT_TRUE(rig.dlg.portOpen);
    // Taken before the Cancel because the run may have closed the port normally earlier, as when
    // family 0x800 changes its baud rate.
    const int drained = rig.dlg.drainedCloses;
    rig.engine->OnBnClickedButtonCancel();
    rig.clock.AdvanceBy(1000);
    rig.ExpectCleanEnd();
    EXPECT_EQ(rig.dlg.abortedCloses, 1);
    EXPECT_EQ(rig.dlg.drainedCloses, drained) << "the cancel never waits for queued blocks to drain";
  }
}

// The counterpart of the cancelled run: a run that ends by itself must let the queued bytes leave
// before the port closes.
TEST(CancelPort, AnEndedRunClosesThePortWithItsLastFrameDrained) {
  Rig rig(MakeChip(kKey100), kKey100);
  rig.LoadProgram(TestImage(2048, 9));
  rig.engine->OnBnClickedButtonProgram();
  ASSERT_TRUE(rig.RunToEnd()) << rig.Dump();
  rig.ExpectCleanEnd();
  EXPECT_EQ(rig.dlg.abortedCloses, 0) << "the end frame must reach the chip";
  EXPECT_GE(rig.dlg.drainedCloses, 1);
}

}  // namespace
}  // namespace isp_test
