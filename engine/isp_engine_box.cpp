/*
 * Turns the programmer box's 7-byte replies into log lines, progress and the end of the run.
 * HandleBox sends nothing itself: the box reports each step and the handler follows, in either a
 * verify or a program run. No step is remembered between calls, so each reply is judged on its own
 * bytes, and a run ended from here ends through BoxEnd.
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
// Programmer box

void IspEngine::HandleBox(bool verify) {
  if (g_rxCount != 7) return;
  std::array<std::uint8_t, 7> b;
  std::copy_n(g_rxBuffer.begin(), 7, b.begin());
  // The count is cleared before the checks, so a frame with a bad header, length or checksum is
  // dropped whole and the next byte starts a new reply; the copy in b stays valid.
  Consume();
  if (b[0] != f::kReplyHeader || b[1] != f::kLenBox || !ChkOk(b.data(), 7)) return;
  const std::uint8_t cmd = b[2];
  if (verify) {
    if (cmd == f::kReplyStatus) {
      const std::uint8_t st = b[3], step = b[5];
      if (step == 0x11 && st != 0) {
        LogId(kTextTargetStillPowered, true);
        BoxEnd();
      } else if (step == 0x12 && st != 0) {
        LogId(kTextPowerOnTarget, true);
      }
    } else if (cmd == f::kReplyBoxChecksum) {
      // Results 0 to 3 end the run; 4 only reports the connection, and the handler goes on waiting
      // for a result.
      switch (b[5]) {
        case 0:
          LogId(kTextVerifyEqual);
          Log(Format(Str(kTextTimeTaken).c_str(), ElapsedSeconds()));
          BoxEnd();
          break;
        case 1:
          LogId(kTextVerifyDiffers, true);
          BoxEnd();
          break;
        case 2:
          LogId(kTextTargetNotDetected, true);
          BoxEnd();
          break;
        case 3:
          LogId(kTextModelMismatchTool, true);
          BoxEnd();
          break;
        case 4:
          LogId(kTextConnectedToTarget);
          LogId(kTextVerifying);
          break;
        default:
          break;
      }
    }
    return;
  }
  if (cmd == f::kReplyBoxProgress) {
    host_.SetProgressPos(b[5]);
    return;
  }
  if (cmd != f::kReplyStatus) return;
  const std::uint8_t st = b[3], step = b[5];
  // A program run with status 0 throughout logs at steps 0, 2 and 3 and ends at step 4. Step 1
  // matters only when its status is nonzero.
  switch (step) {
    case 0:
      if (st == 0) {
        LogId(kTextToolDownloadDone);
        LogId(kTextDetectingTarget);
      }
      break;
    case 1:
      if (st != 0) {
        LogId(kTextTargetNotDetected, true);
        LogId(kTextDownloadedForOffline, true);
        BoxEnd();
      }
      break;
    case 2:
      if (st == 0) {
        LogId(kTextConnectedToTarget);
        LogId(flash_all_erase_en ? kTextErasingWholeChip : kTextErasingTarget);
        // The bar restarts at zero here, so later progress replies count the target's programming:
        // a byte of 0x32 puts it at 50.
        host_.SetProgressRange(0, 100);
        host_.SetProgressPos(0);
      } else {
        LogId(kTextModelMismatch, true);
        BoxEnd();
      }
      break;
    case 3:
      if (st == 0) {
        LogId(kTextProgramming);
      } else {
        LogId(kTextWriteTargetError, true);
        BoxEnd();
      }
      break;
    case 4:
      if (st == 0) {
        if (in_.image.m_bZkbFile) LogId(kTextNoEncryptedIdOnline);
        Log(Format(Str(kTextProgramDoneTime).c_str(), ElapsedSeconds()));
        BoxEnd();
      }
      break;
    case 0x11:
      if (st != 0) {
        LogId(kTextTargetStillPowered, true);
        BoxEnd();
      }
      break;
    case 0x12:
      if (st != 0) LogId(kTextPowerOnTarget, true);
      break;
    // Steps 0x13 and 0x14 end the run whatever the status byte holds.
    case 0x13:
      LogId(kTextToolLimitReached, true);
      BoxEnd();
      break;
    case 0x14:
      LogId(kTextToolIdMismatch, true);
      BoxEnd();
      break;
    default:
      break;
  }
}

