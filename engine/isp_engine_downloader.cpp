/*
 * Runs a downloader session as a chain of reply handlers, each of which leaves at once until its
 * reply is complete in g_rxBuffer. A handler checks the reply, sends the next request and then
 * sets the ISP state that waits for its answer. After link and sync, a model-write run initialises
 * the chip and ends. Other runs check the chip information and go on to verify, read or erase; an
 * erase leads to writing, and both writing and reading lead to a verify before the end command.
 * m_nBlockIndex and the run flags carry the progress from one reply to the next, and
 * dlVerifyMatched_ carries the verify result to the end handler.
 */
#include "engine/isp_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cwctype>

#include "engine/isp_constants.h"
#include "engine/isp_engine_detail.h"
#include "engine/mcu.h"
#include "engine/mcu_catalogue.h"
#include "engine/program_file_io.h"
#include "platform/debug.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace f = isp_frames;

using namespace isp_detail;

// ---------------------------------------------------------------------------------------------------------
// Family 0x800: the downloader and its chip

void IspEngine::HandleDownloaderLink() {
  const std::uint8_t* b = g_rxBuffer.data();
  // A lone first byte other than AA cannot start a reply, so it is dropped; otherwise the real
  // reply behind it would never line up with index 0.
  if (g_rxCount == 1 && b[0] != f::kReplyHeader) return Consume();
  if (g_rxCount != 4) return;
  // A good link answer is AA 01 80 81: the check byte is 01 ^ 80 = 81. The refusal carries code
  // 81, so its check byte is 80.
  const bool frame = b[0] == f::kReplyHeader && b[1] == f::kLenLink && ChkOk(b, 4);
  // The code is copied out because b points into the receive buffer, which Consume gives up.
  const std::uint8_t c = b[2];
  Consume();
  if (!frame) return;
  if (c == f::kReplyStatus) {
    g_downloaderLink = 0;
    LogId(kTextDownloaderConnected);
    // The old timers are stopped before the baud switch timer is armed, so that this stop cannot
    // hit the new one.
    KillIspTimers();
    g_baudSwitchStep = 1;
    g_newBaudIndex = 8;
    Arm(TIMER_ISP_BAUD_SWITCH, kIspBaudStepPeriodMs);
  } else if (c == f::kReplyBaudSelect) {  // the downloader refuses the link
    LogId(kTextTargetStillPowered);
    IspAbort();
  }
}

void IspEngine::HandleDownloaderSync() {
  std::uint8_t st = 0;
  if (!DlStatusReply(true, &st)) return;  // consumed either way at 6 bytes
  // Status 0 goes on, status 2 ends the run, and other values stop the sync timer without calling
  // IspAbort.
  if (st == 0) {
    LogId(kTextConnectedToTarget);
    timers_.KillTimer(TIMER_ISP_SYNC);
    if (g_ispOperation == ISP_OP_WRITE_MODEL) {
      if (!SendIspFrame(f::kDlInitIc, g_initIcBlock.data(), 16)) return;
      SetIspState(ISP_DL_INIT);
      Log(Str(kTextLogInitIc));
      Arm(TIMER_DL_LINK, kDlLinkPeriodMs);  // repeated until the chip answers, like the chip information
    } else {
      if (!SendIspCommand(f::kDlChipInfo)) return;
      SetIspState(ISP_DL_CHIP_INFO);
      Arm(TIMER_DL_LINK, kDlLinkPeriodMs);
    }
    g_toolAnswered = 0;
    g_opStartTick = static_cast<std::uint32_t>(clock_.NowMs());
  } else if (st == 2) {
    Log(Str(kTextLogPowerCycleFailed));
    IspAbort();
  } else {
    LogId(kTextConnectTargetFailed);
    timers_.KillTimer(TIMER_ISP_SYNC);
  }
}

// Serves both the initialisation answer (init true) and the chip information, which share one
// 18-byte layout: AA 00 0E 82, two model bytes, eleven name bytes, CHK. The length field 0E is 14,
// the code plus 13 data bytes.
void IspEngine::HandleChipInfo(bool init) {
  if (g_rxCount != kDlChipInfoLength) return;
  std::array<std::uint8_t, kDlChipInfoLength> b;
  std::copy_n(g_rxBuffer.begin(), b.size(), b.begin());
  Consume();
  if (b[0] != f::kReplyHeader || b[1] != f::kDlLenHigh || b[2] != f::kDlLenChipInfo || b[3] != f::kReplyData ||
      !ChkOk(b.data(), b.size()))
    return;
  const std::uint16_t model = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
  // Stays false when there is no catalogue, when the model code is unknown, or when the chip's
  // type index differs from Key(), so each of these counts as a mismatch.
  bool pass = false;
  if (const McuList* list = GetMainMcuList()) {
    if (McuPtr chip = FindMcuByModelCode(*list, model)) pass = chip->GetTypeIndex() == Key();
  }
  timers_.KillTimer(TIMER_ISP_SYNC);
  timers_.KillTimer(TIMER_DL_LINK);
  // Twelve zeroed bytes hold the eleven name bytes and a closing zero, which the text formatting
  // needs because the reply itself has no terminator.
  char name[12] = {};
  std::copy_n(b.begin() + 6, 11, name);  // the chip's 11 name bytes, never more

  // An initialisation run sends the end command for either outcome. On a mismatch it aborts
  // straight after sending, without waiting for the answer.
  if (init) {
    if (pass) {
      Log(Str(kTextLogIcInitialised));
      if (!SendIspCommand(f::kDlEnd)) return;
      SetIspState(ISP_DL_END);
    } else {
      Log(Str(kTextLogIcInitFailed));
      Log(Format(Str(kTextLogIcModelMismatchName).c_str(), name));
      if (!SendIspCommand(f::kDlEnd)) return;
      IspAbort();
    }
    return;
  }
  if (!pass) {
    Log(Format(Str(kTextLogIcModelMismatch).c_str(), name));
    return IspAbort();
  }
  Log(Str(kTextLogIcModelMatches));
  const auto& im = in_.image;
  if (g_ispVerify) {
    const std::uint32_t end = static_cast<std::uint32_t>(im.m_nProgramLength) & 0xFFFFFF;
    // Start and end go out as 24-bit big-endian addresses. The start is 0x1000, where the checked
    // area begins; an image length of 0x5000 gives 00 10 00 00 50 00.
    const std::uint8_t p[6] = {0x00, 0x10, 0x00, static_cast<std::uint8_t>(end >> 16),
                               static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end)};
    if (!SendIspFrame(f::kDlVerify, p, 6)) return;
    LogId(kTextVerifyStart);
    SetIspState(ISP_DL_VERIFY);
  } else if (g_ispReadFlag) {
    Log(Str(kTextLogReadingFlashDataDl));
    // Blocks are 512 bytes, so block 8 starts at 0x1000 and total 256 stops at 0x20000. That makes
    // 248 blocks to read, which is the progress range below.
    m_nBlockIndex = 8;
    m_nBlockTotal = 256;
    g_blockTransferOn = 1;
    g_blockCommand = f::kCmdRead;
    g_blockRegion = 1;
    if (!SendReadBlock512(8)) return;
    SetIspState(ISP_DL_READ);
    host_.SetProgressRange(0, 248);
    host_.SetProgressPos(0);
    host_.SetProgressStep(1);
  } else {
    if (!SendIspCommand(f::kDlErase)) return;
    SetIspState(ISP_DL_ERASE);
  }
}

void IspEngine::HandleDlErase() {
  std::uint8_t st = 0;
  if (!DlStatusReply(false, &st)) return;
  if (st != 0) {
    LogId(kTextEraseFailed);
    return IspAbort();
  }
  if (!g_ispVerify) {
    LogId(kTextErased);
    // The region is set before StartRegionWrite starts the transfer, and the state changes only
    // once that has succeeded.
    g_writeType = f::kRegionFlash;
    if (!StartRegionWrite()) return;
    SetIspState(ISP_DL_WRITE);
    Arm(TIMER_DL_LINK, kDlBlockPeriodMs);
  }
  host_.SetProgressRange(0, static_cast<int>(in_.image.m_nProgramBlocks));
  host_.SetProgressPos(0);
}

void IspEngine::HandleDlWrite() {
  std::uint8_t st = 0;
  if (!DlStatusReply(false, &st)) return;
  if (st != 0) {
    LogId(kTextRewriting, true);
    // The index has not moved yet, so a refused block is sent again under the same number.
    SendWriteBlock512(m_nBlockIndex);
    return;
  }
  host_.StepProgress();
  ++m_nBlockIndex;
  // The answer to the last block falls through to the verify. With a total of 10, the reply for
  // block 9 raises the index to 10 and no further block is sent.
  if (g_blockTransferOn && m_nBlockIndex < m_nBlockTotal) {
    if (!SendWriteBlock512(m_nBlockIndex)) return;
    Arm(TIMER_DL_LINK, kDlBlockPeriodMs);
    return;
  }
  LogId(kTextProgramDone);
  const std::uint32_t end = static_cast<std::uint32_t>(in_.image.m_nProgramLength) & 0xFFFFFF;
  const std::uint8_t p[6] = {0x00, 0x10, 0x00, static_cast<std::uint8_t>(end >> 16),
                             static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end)};
  if (!SendIspFrame(f::kDlVerify, p, 6)) return;
  LogId(kTextVerifyStart);
  // No more block replies are due, so the block timer must not fire during the verify.
  timers_.KillTimer(TIMER_DL_LINK);
  SetIspState(ISP_DL_VERIFY);
}

void IspEngine::HandleDlVerify() {
  if (g_rxCount != kDlVerifyLength) return;
  std::array<std::uint8_t, kDlVerifyLength> b;
  std::copy_n(g_rxBuffer.begin(), b.size(), b.begin());
  Consume();
  if (b[0] != f::kReplyHeader || b[1] != f::kDlLenHigh || b[2] != f::kDlLenVerify || b[3] != f::kReplyDlVerify ||
      !ChkOk(b.data(), b.size()))
    return;
  // The chip's sum is the last four data bytes, high byte first: 00 01 2A 3C reads as 0x00012A3C.
  // Byte 14 after them is the check byte.
  const std::uint32_t s = (std::uint32_t{b[10]} << 24) | (std::uint32_t{b[11]} << 16) |
                          (std::uint32_t{b[12]} << 8) | b[13];
  // A read run compares the chip's sum with the sum over the bytes just read back; other runs
  // compare it with g_bootSkipChecksum. The end command follows either way, so a mismatch still
  // closes the session.
  if (g_ispReadFlag) {
    dlVerifyMatched_ = s == m_nReadChecksum;
    if (dlVerifyMatched_) {
      LogId(kTextVerified);
      Log(Format(Str(kTextTimeTaken).c_str(), ElapsedSeconds()));
    } else {
      LogId(kTextVerifyFailed, true);
    }
  } else {
    dlVerifyMatched_ = s == g_bootSkipChecksum;
    if (dlVerifyMatched_)
      LogId(kTextVerified);
    else
      LogId(kTextVerifyFailed, true);
  }
  if (!SendIspCommand(f::kDlEnd)) return;
  SetIspState(ISP_DL_END);
}

void IspEngine::HandleDlEnd() {
  std::uint8_t st = 0;
  if (!DlStatusReply(false, &st)) return;
  if (st != 0) {
    LogId(kTextRewriting, true);
    SendIspCommand(f::kDlEnd);
    return;
  }
  // A model-write run puts the operation back to ISP_OP_PROGRAM, so that the next run is not taken
  // for another initialisation.
  if (g_ispOperation == ISP_OP_WRITE_MODEL) {
    Log(Str(kTextLogChipInitFinished));
    if (!EndIspOperation()) return;
    EndRun();
    g_checkRequested = 0;
    g_ispOperation = ISP_OP_PROGRAM;
    return;
  }
  if (g_ispReadFlag) {
    // The summary relies on m_nReadLength and m_nReadChecksum as HandleDlRead left them.
    ShowReadSummary();
    host_.ShowBufferPage(1);
    g_ispReadFlag = 0;
    if (!EndIspOperation()) return;
    EndIspRun({.pauseAroundPortMs = 100, .resetProgress = true, .clearCheckRequest = true});
    return;
  }
  // Success is told only after the chip's sum matched.
  if (dlVerifyMatched_) LogId(kTextVerified);
  Log(Format(Str(kTextTimeTaken).c_str(), ElapsedSeconds()));
  if (!SendIspCommand(f::kDlEnd)) return;
  if (!EndIspOperation()) return;
  EndRun();
  g_checkRequested = 0;
}

void IspEngine::HandleDlRead() {
  if (g_rxCount != kDlReadReplyLength) return;
  const std::uint8_t* b = g_rxBuffer.data();
  // The reply repeats the block's address, which must be that of the block awaited: block 9 is
  // 0x1200, so bytes 4 to 6 are 00 12 00. The low byte is 0 for every multiple of 512.
  const std::uint32_t addr = static_cast<std::uint32_t>(m_nBlockIndex) * f::kBlockSize512;
  const bool ok = b[0] == f::kReplyHeader && b[1] == f::kDlLenReadHigh && b[2] == f::kDlLenReadLow &&
                  b[3] == f::kReplyDlRead &&
                  b[4] == static_cast<std::uint8_t>(addr >> 16) && b[5] == static_cast<std::uint8_t>(addr >> 8) &&
                  b[6] == 0x00 && b[7] == 0x02 && b[8] == 0x00 && ChkOk(b, kDlReadReplyLength);
  // An index below 8 would make the offset below negative, and it would turn into a huge unsigned
  // value.
  if (!ok || m_nBlockIndex < 8) {
    Log(Str(kTextLogReadFailed), true);
    return Consume();
  }
  // The buffer starts at chip address 0x1000, not 0: block 8 goes to offset 0 and block 9 to
  // offset 512.
  const std::size_t offset = static_cast<std::size_t>(m_nBlockIndex - 8) * f::kBlockSize512;
  EnsureReadBuffer(offset + f::kBlockSize512);
  std::copy_n(b + 9, f::kBlockSize512, g_readBackBuffer.begin() + offset);
  host_.StepProgress();
  ++m_nBlockIndex;
  Consume();
  if (FlashClass() == 0x4000 && m_nBlockIndex < m_nBlockTotal) {
    SendReadBlock512(m_nBlockIndex);
    return;
  }
  if (g_writeType == f::kRegionFlash && FlashClass() == 0x4000) {
    m_nReadLength = kDlReadLength;
    EnsureReadBuffer(m_nReadLength);
    host_.ShowReadBack(g_readBackBuffer.data(), m_nReadLength);
  }
  g_readBackValid = 1;
  host_.EnableControl(1008, true);
  m_nReadChecksum = ByteSumChecksum(g_readBackBuffer.data(),
                                    std::min<std::size_t>(m_nReadLength, g_readBackBuffer.size()));
  // These bounds span 0x1F000 bytes, the same stretch as blocks 8 to 255, so the chip's sum can be
  // compared with m_nReadChecksum in HandleDlVerify.
  const std::uint8_t p[6] = {0x00, 0x10, 0x00, 0x02, 0x00, 0x00};  // 0x1000 .. 0x20000
  if (!SendIspFrame(f::kDlVerify, p, 6)) return;
  LogId(kTextVerifyStart);
  SetIspState(ISP_DL_VERIFY);
}

