/*
 * Collects a chip's memory in 128-byte blocks into g_readBackBuffer, sums and shows it, and lets
 * the user compare it with the loaded image or save it. The read-enable answer starts the first
 * block, and each good block is stored at the place given by m_nBlockIndex before the next is
 * requested. Chips with header FF have their own block handler, with a fixed length and sum.
 * g_readBackValid is cleared when a read starts and set after its last block, and the compare
 * refuses to run without it. g_writeType tells the final read step, the compare and the save which
 * region the bytes belong to.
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
// Read

void IspEngine::HandleReadEnable() {
  std::uint8_t st = 0;
  // The two chip kinds treat a refusal differently: a header-FF chip stops the run, while the
  // others are sent the read-enable request again and stay in the same state.
  if (HeaderFFChip()) {
    if (!StatusReply(f::kHeaderFF, &st)) return;
    if (st != 0) {
      Log(Str(kTextLogFlashReadEnableError));
      return QuietStop();
    }
    Log(Str(kTextLogFlashReadEnabled));
    if (!StartFlashRead()) return;
    SetIspState(ISP_READ);
    // From here until the last block is stored, OnBnClickedButtonVerify answers that a read is
    // needed first, so a half-filled buffer is not compared.
    g_readBackValid = 0;
    host_.SetProgressRange(0, m_nBlockTotal);
    host_.SetProgressPos(0);
    return;
  }
  if (!StatusReply(f::kReplyHeader, &st)) return;
  if (st != 0) {
    if (!g_ispVerify) Log(Str(kTextLogReadEnableFailed), true);
    Log(Str(kTextLogRetrying), true);
    SendReadEnable();
    return;
  }
  if (!g_ispVerify) Log(Str(kTextLogReadEnabled));
  if (!SendReadBlock128(0, 0, 0)) return;
  SetIspState(ISP_READ);
  m_nBlockIndex = 0;
  if (!g_ispVerify) Log(Str(kTextLogReadingFlash));
  g_readBackValid = 0;
  // A class without a block count leaves m_nBlockTotal as it was. Here the total serves the
  // progress bar; HandleRead works out its own limit.
  if (auto blocks = ReadBlocksOfClass(FlashClass())) m_nBlockTotal = *blocks;
  host_.SetProgressRange(0, m_nBlockTotal);
  host_.SetProgressPos(0);
}

void IspEngine::ShowReadSummary() {
  // Callers must have set m_nReadLength and m_nReadChecksum. A length of 0x1F000 is 126976 bytes,
  // shown as 124 KB.
  const double kb = static_cast<double>(m_nReadLength) / 1024.0;
  Log(Format(Str(kTextVerifyCodeAndSize).c_str(), m_nReadChecksum, kb));
  host_.SetStaticText(1026, platform::Utf8ToWide(Format(Str(kTextChecksum).c_str(), m_nReadChecksum)));
  host_.SetStaticText(1031, platform::Utf8ToWide(Upper(Format(Str(kTextFileSize).c_str(), kb))));
}

void IspEngine::HandleRead() {
  // 135 is six leading bytes, 128 data bytes and the check byte. The LEN byte 84 is 132: the code,
  // three field bytes and the data.
  if (g_rxCount != kReadReplyLength) return;
  const std::uint8_t* b = g_rxBuffer.data();
  if (b[0] != f::kReplyHeader || b[1] != f::kLenReadBlock || b[2] != f::kReplyData || b[3] != 0x00 ||
      b[5] != f::kBlockLengthByte ||
      !ChkOk(b, kReadReplyLength)) {
    Log(Str(kTextLogReadFailed), true);
    return Consume();
  }
  // Taken before Consume, because b points into the receive buffer. This byte of the reply decides
  // how many blocks are read, while g_writeType decides the final length.
  const std::uint8_t region = b[4];
  const std::size_t offset = static_cast<std::size_t>(m_nBlockIndex) * f::kBlockSize;
  EnsureReadBuffer(offset + f::kBlockSize);
  std::copy_n(b + 6, f::kBlockSize, g_readBackBuffer.begin() + offset);
  host_.StepProgress();
  ++m_nBlockIndex;

  // The limits agree with the lengths set further down: 2 blocks of 128 make the 256 bytes of IFB,
  // and 8 make the 1024 of XDATA. An unknown region or flash class ends after one block.
  int limit = 1;
  if (region == f::kRegionFlash) {
    limit = ReadBlocksOfClass(FlashClass()).value_or(1);
  } else if (region == f::kRegionIfb) {
    limit = 2;
  } else if (region == f::kRegionXdata) {
    limit = 8;
  }
  Consume();
  if (m_nBlockIndex < limit) {
    // The address is split high byte first: block 3 is 384, or 0x000180, and goes out as 00 01 80.
    const std::uint32_t addr = static_cast<std::uint32_t>(m_nBlockIndex) * f::kBlockSize;
    SendReadBlock128(static_cast<std::uint8_t>(addr >> 16), static_cast<std::uint8_t>(addr >> 8),
                     static_cast<std::uint8_t>(addr));
    return;
  }

  std::optional<std::uint64_t> length;
  if (g_writeType == f::kRegionFlash)
    length = ReadLengthOfClass(FlashClass());
  else if (g_writeType == f::kRegionIfb)
    length = 256;
  else if (g_writeType == f::kRegionXdata)
    length = 1024;
  if (length) {
    m_nReadLength = *length;
    // The buffer is brought up to the full length before the host gets a pointer and that length,
    // since the blocks read may cover less.
    EnsureReadBuffer(m_nReadLength);
    host_.ShowReadBack(g_readBackBuffer.data(), m_nReadLength);
  }
  g_readBackValid = 1;
  host_.EnableControl(1008, true);
  // The smaller of the two sizes keeps the sum inside the buffer even when m_nReadLength was not
  // set above.
  m_nReadChecksum = ByteSumChecksum(g_readBackBuffer.data(),
                                    std::min<std::size_t>(m_nReadLength, g_readBackBuffer.size()));
  if (!g_ispVerify) {
    ShowReadSummary();
    host_.ShowBufferPage(1);
  } else if (m_nReadChecksum == in_.image.m_nChecksum) {
    LogId(kTextVerified);
  } else {
    LogId(kTextVerifyFailed, true);
  }
  SetIspState(ISP_RUN_SRAM);
  // After an XDATA read the run stays open until the chip answers the jump, and HandleRunSram then
  // closes it. Other regions finish here.
  if (g_writeType == f::kRegionXdata) {
    if (!SendFrame(f::JumpToSram(true))) return;
    Log(Str(kTextLogJumpToSram));
    return;
  }
  if (!FinishIspOperation()) return;
  EndIspRun({});
}

void IspEngine::HandleReadFF() {
  if (g_rxCount != kReadReplyLength) return;
  const std::uint8_t* b = g_rxBuffer.data();
  if (b[0] != f::kHeaderFF || b[1] != f::kLenReadBlock || b[2] != f::kReplyData || b[3] != 0x00 || b[4] != 0x01 ||
      b[5] != f::kBlockLengthByte ||
      !ChkOk(b, kReadReplyLength)) {
    // A bad block is requested again at once under the same index. The buffer is consumed first,
    // so the new reply starts at index 0.
    if (!g_ispVerify) LogId(kTextRereading, true);
    Consume();
    SendReadBlock(m_nBlockIndex, m_nBlockTotal);
    return;
  }
  const std::size_t offset = static_cast<std::size_t>(m_nBlockIndex) * f::kBlockSize;
  EnsureReadBuffer(offset + f::kBlockSize);
  std::copy_n(b + 6, f::kBlockSize, g_readBackBuffer.begin() + offset);
  ++m_nBlockIndex;
  host_.StepProgress();
  Consume();
  if (g_blockTransferOn && m_nBlockIndex < m_nBlockTotal) {
    SendReadBlock(m_nBlockIndex, m_nBlockTotal);
    return;
  }
  if (!g_ispVerify) Log(Str(kTextLogFlashReadFinished));
  // This length is 32678 bytes, not a multiple of 128: 255 blocks give 32640 and the last 38 bytes
  // come from the next block. The rest of that block is neither shown nor summed.
  EnsureReadBuffer(kHeaderFFReadLength);
  host_.ShowReadBack(g_readBackBuffer.data(), kHeaderFFReadLength);
  m_nReadLength = kHeaderFFReadLength;
  // The fixed addend makes this differ from the plain byte sum of the buffer, so both parts must
  // be kept when values are compared.
  m_nReadChecksum = ByteSumChecksum(g_readBackBuffer.data(), kHeaderFFReadLength) + kHeaderFFChecksumAdd;
  // The data are there: Save and Verify can use them.
  g_readBackValid = 1;
  host_.EnableControl(1008, true);
  if (!g_ispVerify) ShowReadSummary();
  if (!FinishIspOperation()) return;
  EndIspRun({.restoreIdleUi = false});
}

void IspEngine::HandleRunSram() {
  if (g_rxCount != 6) return;
  // All six bytes must match, including the fifth, which has to be 00. Any other six-byte reply is
  // dropped and the run stays as it is.
  const bool success = std::equal(g_rxBuffer.begin(), g_rxBuffer.begin() + 6, kSuccessReply);
  Consume();
  if (!success) return;
  EndIspRun({.progressFullFirst = true, .resetProgress = true});
}

// ---------------------------------------------------------------------------------------------------------
// Read-back compare and Save

IspNotices IspEngine::OnBnClickedButtonVerify() {
  Scope scope(*this);
  // Inputs are taken afresh only between runs, so a run in progress keeps the ones it started
  // with.
  if (!RunActive()) TakeRunInputs();
  // Both refusals come before EnterBusyUi, so returning here leaves no busy display to restore.
  if (!g_readBackValid) return {ProgramBox(kTextReadFirst, platform::MB_OK)};
  if (g_flashImage.empty()) return {TipBox(kTextNoImageToCompare, platform::MB_OK | platform::MB_ICONWARNING)};
  host_.EnterBusyUi();
  LogId(kTextVerifyingProgram);
  const auto& image = g_flashImage;
  const auto& back = g_readBackBuffer;
  // Compares n bytes of image from imageOffset with the read-back data from 0; short data never match.
  auto same = [&](std::size_t imageOffset, std::size_t n) {
    // The sizes are checked before the iterators are formed. With offset 0x1000 and 0x1F000 bytes,
    // the image must hold at least 0x20000 bytes.
    if (imageOffset + n > image.size() || n > back.size()) return false;
    return std::equal(image.begin() + imageOffset, image.begin() + imageOffset + n, back.begin());
  };
  if (HeaderFFChip()) {
    const bool ok = same(0, kHeaderFFCompareLength);
    LogId(ok ? kTextVerified : kTextVerifyFailed, !ok);
  }

  // Stays empty for an unknown region or a class without a compare length. The user is then told
  // that nothing was compared, instead of seeing a result.
  std::optional<std::size_t> n;
  std::size_t imageOffset = 0;
  const char* regionFmt = nullptr;
  if (g_writeType == f::kRegionFlash) {
    regionFmt = "--> FLASH %s...";
    if (FlashClass() == 0x4000) {
      // The read-back data of these chips begin at chip address 0x1000, the image at 0.
      imageOffset = kDlBootEnd;
      n = kDlFlashEnd - kDlBootEnd;
    } else {
      n = CompareLengthOfClass(FlashClass());
    }
  } else if (g_writeType == f::kRegionIfb) {
    regionFmt = "--> IFB %s";
    // The class lookup serves here as a yes-or-no test, since the length of this region is fixed;
    // XDATA below works the same way.
    if (CompareLengthOfClass(FlashClass()) || FlashClass() == 0x4000) n = 256;
  } else if (g_writeType == f::kRegionXdata) {
    regionFmt = "--> XDATA %s";
    if (CompareLengthOfClass(FlashClass()) || FlashClass() == 0x4000) n = 1024;
  }
  if (regionFmt && n) {
    Log(Format(regionFmt, Str(kTextVerifyShort).c_str()));
    const bool ok = same(imageOffset, *n);
    LogId(ok ? kTextVerified : kTextVerifyFailed, !ok);
  } else {
    LogId(kTextNothingCompared, true);
  }
  host_.RestoreIdleUi();
  return {};
}

void IspEngine::OnBnClickedButtonSave() {
  const wchar_t* name = nullptr;
  if (g_writeType == f::kRegionFlash)
    name = L"READ_ZKPX1X.bin";
  else if (g_writeType == f::kRegionIfb)
    name = L"READ_IFB.bin";
  else if (g_writeType == f::kRegionXdata)
    name = L"READ_XDATA.bin";
  // Without a known region there is no file name to suggest, so no dialog opens. A cancelled
  // dialog or a failed write also ends without the saved message.
  if (!name) return;
  const auto path = host_.ChooseReadBackFile(name);
  if (!path) return;
  // The file gets no more bytes than the buffer holds, even if the recorded length is larger.
  const std::size_t n = std::min<std::size_t>(m_nReadLength, g_readBackBuffer.size());
  if (!WriteWholeFile(platform::WideToUtf8(*path), g_readBackBuffer.data(), n)) return;
  LogId(kTextFileSaved);
}

void IspEngine::OnBnClickedButtonErase() { host_.EnterBusyUi(); }
