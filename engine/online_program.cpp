/*
 * Programs or verifies a target chip through a USB programmer and provides the worker thread
 * control for such runs. ProgramOverUsb and VerifyOverUsb build the image, get the tool from the
 * host, hand both to ProgramSteps or VerifySteps, turn exceptions into log lines and close through
 * CloseRun. Writing and comparing go unit by unit, with the running flag read before each unit,
 * which is how a cancel takes hold. Outcomes reach the user through the host and the tool's
 * screen; both entry points return 0 whatever happened. UsbRunControl admits one worker at a time
 * and joins threads that have ended.
 */
#include "engine/online_program.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>

#include "device/device_errors.h"
#include "device/tea.h"
#include "platform/debug.h"
#include "platform/lang.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// Device status "the target is not a power-off state".
constexpr int kTargetPoweredCode = 3;
// Mode argument of EraseTargetFlash, passed with offset and count 0; the unit erases use mode 0 or
// 1 from EraseUnitOf.
constexpr std::uint8_t kEraseWholeChip = 2;
constexpr std::uint8_t kEventStart = 1, kEventEnd = 2;
// Families whose program gets 16 bytes of 0xFF appended (the two family-id bytes as text).
constexpr const char* kTailFamilies[] = {"15", "F1", "F7", "M0", "M1", "M5"};
constexpr std::size_t kTailBytes = 16;

std::string Text(unsigned id) { return platform::WideToUtf8(platform::LoadResString(id)); }

// "--> " + string id.
std::string Prefixed(unsigned id) { return "--> " + Text(id); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer output at 2047 characters and still terminates it.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A string-table format with one argument (the texts hold exactly one conversion).
std::string FormatId(unsigned id, double value) {
  // The conversion in the string table must suit the overload: a floating-point one here, %s in
  // the overload below. printf cannot check this, and a translation with another conversion would
  // be undefined behaviour.
  const std::string format = Text(id);
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer, format.c_str(), value);
  return buffer;
}
std::string FormatId(unsigned id, const std::string& value) {
  const std::string format = Text(id);
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer, format.c_str(), value.c_str());
  return buffer;
}

void Debug(const std::string& line) { platform::DebugOutput(line); }

std::string FamilyText(const MCU& chip) {
  return std::string{char(chip.familyId[0]), char(chip.familyId[1])};
}

bool AppendsTail(const MCU& chip) {
  const std::string family = FamilyText(chip);
  return std::any_of(std::begin(kTailFamilies), std::end(kTailFamilies),
                     [&](const char* f) { return family == f; });
}

// Chips whose flash is erased as a whole before the write instead of unit by unit.
bool ErasesUpFront(const MCU& chip, std::uint16_t typeIndex) {
  // Takes the high digit of the model's low byte: model 0x12A3 gives 0xA and is erased up front,
  // 0xA312 gives 1 and depends on its family.
  const unsigned nibble = (chip.model & 0xFF) >> 4;
  const std::uint16_t family = TypeIndexFamily(typeIndex);
  return nibble == 0xA || nibble == 0xC || family == MCU_TYPE_PX1XXX || family == MCU_TYPE_PX11XX;
}

// The percent of done bytes out of length; pushes it to the screen and the bar when it changed.
class ProgressReporter {
 public:
  ProgressReporter(zk::ZEMRIKTool& tool, OnlineRunHost& host, std::uint64_t length)
      : tool_(tool), host_(host), length_(length) {}
  void Done(std::uint64_t offset) {
    // length_ must not be 0. The loops meet this by calling Done only after a unit below length
    // went through. Example: 512 of 2048 bytes gives 25.
    const int percent = int(offset * 100 / length_);
    // last_ starts at 0, so 0 percent is not sent from here; the callers set screen and bar to 0
    // before they start.
    if (percent == last_) return;
    last_ = percent;
    tool_.ShowProgress(std::uint8_t(percent));
    host_.SetMainProgressPos(percent);
  }

 private:
  zk::ZEMRIKTool& tool_;
  OnlineRunHost& host_;
  std::uint64_t length_;
  int last_ = 0;
};

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& image, std::uint64_t offset, std::uint64_t n) {
  // offset + n must not exceed the image size; the callers limit their length to the image before
  // looping.
  return std::vector<std::uint8_t>(image.begin() + std::ptrdiff_t(offset), image.begin() + std::ptrdiff_t(offset + n));
}

// Compares the first length bytes of image with the target, unit by unit, while running. True when every
// unit compared equal; stops at the first that differs or when cancelled.
bool VerifyUnits(zk::ZEMRIKTool& tool, OnlineRunHost& host, const std::vector<std::uint8_t>& image,
                 std::uint64_t length, std::uint16_t unit, const std::atomic<bool>& running) {
  ProgressReporter progress(tool, host, length);
  bool ok = true;
  // A cancel ends the loop with ok still true, so the callers have to look at running before they
  // trust the result.
  for (std::uint64_t offset = 0; offset < length && running;) {
    const std::uint64_t n = std::min<std::uint64_t>(unit, length - offset);
    ok = tool.VerifyRange(std::uint32_t(offset), Slice(image, offset, n));
    if (!ok) break;
    offset += n;
    progress.Done(offset);
  }
  return ok;
}

double Seconds(std::uint64_t startMs, platform::Clock& clock) {
  // Truncation to 32 bits keeps the difference right when the tick count wraps: from 0xFFFFFF00 to
  // 0x00000100 is 0x200, or 0.512 seconds.
  const std::uint32_t elapsed = std::uint32_t(clock.NowMs() - startMs);  // tick counts are unsigned 32-bit
  return elapsed / 1000.0;
}

// Steps shared by both runs once the programmer is open: the version gate and the version line. False when
// the run must end (the box was shown).
bool VersionGate(zk::ZEMRIKTool& tool, OnlineRunHost& host) {
  if (!UsbProgramVersionAccepted(tool.GetVersionText())) {
    host.ShowVersionTooLow();
    return false;
  }
  const VersionNumber version = ParseVersionNumber(tool.GetVersionText());
  const std::string product = tool.link ? tool.link->product : std::string();
  host.Log(Format("--> %s v%s", product.c_str(), FormatVersionNumber(version).c_str()), false);
  return true;
}

// The closing steps: target power off (the button changes only when that worked), link closed, idle UI.
void CloseRun(const std::shared_ptr<zk::ZEMRIKTool>& tool, OnlineRunHost& host) {
  // The tool is null when none was found; the UI still has to leave its busy state.
  if (tool) {
    try {
      // A failed power-off is only traced, because the link must still be closed and the UI
      // restored.
      if (tool->PowerTarget(false)) host.ShowTargetPowerOff();
    } catch (const std::exception& e) {
      Debug(std::string(e.what()) + "\n");
    }
    if (tool->link) tool->link->Close();
  }
  host.RestoreIdleUi();
}

// Steps 5 to 20 of a program run; the caller catches and closes.
void ProgramSteps(const OnlineRunInputs& in, const std::atomic<bool>& running, OnlineRunHost& host,
                  zk::ZEMRIKTool& tool, std::vector<std::uint8_t>& image, std::uint64_t length) {
  // The early returns in this function need no cleanup of their own: ProgramOverUsb calls CloseRun
  // after each of them.
  if (!tool.Open()) {
    host.Log(Prefixed(kTextOpenFailed), true);
    return;
  }
  if (!VersionGate(tool, host)) return;
  if (!in.chip) return;
  const MCU& chip = *in.chip;

  if (in.zkbFile || in.zkpFile) {
    Debug(Format("encrypt_file_id=%08X, write_limit_num_enable=%d, write_num_max=%d, writer_ID_limit_enable=%d, "
                 "write_id_num=%d\n",
                 unsigned(in.encrypt_file_id), in.write_limit_num_enable, int(in.write_num_max),
                 in.writer_ID_limit_enable, int(in.write_id_num)));
    if (in.writer_ID_limit_enable) {
      std::uint32_t serial = 0;
      // A serial number that does not parse as a 32-bit decimal is refused just like one that
      // differs.
      if (!ParseWriterId(tool.GetSerialNumber(), serial) || serial != in.write_id_num) {
        host.Log(Prefixed(kTextWrongTool), true);
        return;
      }
    }
    if (in.write_limit_num_enable) {
      zk::WriteLimitInfo limit;
      if (!tool.GetWriteLimit(limit, in.encrypt_file_id)) {
        host.Log(Prefixed(kTextGetInfoFailed), true);
        return;
      }
      std::uint32_t maximum = limit.maxCount, count = limit.count;
      // The limit stored in the tool belongs to another file, so it is replaced by this file's and
      // the count begins at 0. The local values are set to match, since limit still holds the old
      // record.
      if (limit.fileId != in.encrypt_file_id) {
        if (!tool.SetWriteLimit(in.encrypt_file_id, in.write_num_max)) {
          host.Log(Prefixed(kTextSetInfoFailed), true);
          return;
        }
        count = 0;
        maximum = in.write_num_max;
      }
      // With a maximum of 5, a count of 4 lets this run go ahead and a count of 5 refuses it. The
      // count is raised only after a successful verification, so failed or cancelled runs do not
      // use it up.
      if (count >= maximum) {
        host.Log(Prefixed(kTextWriteLimitReached), true);
        return;
      }
    }
  }

  // The screen is touched only after the file's restrictions have been passed, so a refused run
  // leaves it as it was.
  tool.ClearScreen();
  tool.ShowChecksum(in.checksum);
  tool.SetScreenState(kScreenProgramStart);
  tool.SetScreenMode(kScreenModeProgram);

  if (!tool.Connect(ChipCodeOf(chip), chip.name, chip.internalName)) {
    tool.SetScreenState(kScreenConnectFailed);
    host.Log(Prefixed(kTextConnectTargetFailed), true);
    return;
  }
  host.Log(Prefixed(kTextConnectedToTarget), false);
  host.Log(FormatId(kTextTargetVoltage, double(tool.ReadTargetVoltage())), false);

  tool.WriteEvent(kEventStart);
  const EraseUnit unit = EraseUnitOf(tool);
  // Tells the write loop whether the flash was already erased as a whole or each unit needs its
  // own erase.
  bool erased = false;
  tool.SetScreenState(kScreenWriting);
  tool.ShowProgress(0);
  host.SetMainProgressPos(0);
  Debug(Format("flash_all_erase_en=%d\n", int(in.flashAllErase)));

  // The tail is added before the rounding to units, so it takes up part of the padding. With
  // 512-byte units, 1000 bytes grow to 1016 here and by 8 more below to 1024. A program that
  // leaves fewer than 16 bytes free gets no tail.
  if (AppendsTail(chip) && length + kTailBytes <= chip.flashSize) {
    image.insert(image.end(), kTailBytes, 0xFF);
    length += kTailBytes;
  }
  // The remainder comes from the image size, and the same number of bytes is added to length, so
  // the two grow together.
  const std::size_t rest = image.size() % unit.size;
  if (rest != 0) {
    image.insert(image.end(), unit.size - rest, 0xFF);
    length += unit.size - rest;
  }
  // The padding to whole units must never make a write run past the chip's flash.
  const std::uint64_t flashEnd = std::max<std::uint64_t>(in.maxFileLength, chip.flashSize);
  // image.size() is part of the minimum because Slice does no bounds check, and in.programLength
  // may be larger than the image that was built.
  length = std::min<std::uint64_t>({length, flashEnd, image.size()});

  if (in.flashAllErase || ErasesUpFront(chip, in.typeIndex)) {
    host.Log(Prefixed(kTextErasingTarget), false);
    // Whole units cover the program; a last unit that would reach past the flash's end is left out.
    std::uint64_t units = (length + unit.size - 1) / unit.size;
    // Example: 18432 bytes in units of 4096 round up to 5 units, or 20480 bytes, past an
    // 18432-byte flash, so 4 are erased. The minimum of 1 covers a flash smaller than one unit.
    if (units * unit.size > flashEnd) units = std::max<std::uint64_t>(1, flashEnd / unit.size);
    // flashAllErase takes precedence over the chip's own rule and erases the whole chip, not just
    // the units the program covers.
    const bool ok = in.flashAllErase ? tool.EraseTargetFlash(kEraseWholeChip, 0, 0)
                                     : tool.EraseTargetFlash(unit.mode, 0, std::uint16_t(units));
    if (!ok) {
      host.Log(Text(kTextEraseTargetFailed), true);
      return;
    }
    erased = true;
  }

  host.Log(Prefixed(kTextProgramming), false);
  // Taken after any erase up front, so the reported time covers writing, erasing unit by unit and
  // verifying.
  const std::uint64_t start = host.Clock().NowMs();
  bool writeOk = true;
  {
    ProgressReporter progress(tool, host, length);
    for (std::uint64_t offset = 0; offset < length && running;) {
      const std::uint64_t n = std::min<std::uint64_t>(unit.size, length - offset);
      // A unit that would reach past the flash's end is not asked for (as in the erase up front).
      if (!erased && offset + unit.size <= flashEnd) writeOk = tool.EraseTargetFlash(unit.mode, std::uint32_t(offset), 1);
      if (!writeOk) break;
      // Order matters: the unit is erased first, then its data goes to the cache, and
      // WriteTargetFlash, which gets no data but just offset and length, comes last.
      writeOk = tool.WriteCacheBlock(Slice(image, offset, n));
      if (!writeOk) break;
      writeOk = tool.WriteTargetFlash(std::uint32_t(offset), std::uint16_t(n));
      // The first failing step leaves the loop with writeOk false, and nothing later sets it back,
      // so the verdict below still sees it.
      if (!writeOk) break;
      offset += n;
      progress.Done(offset);
    }
  }

  // The verification runs also after a failed write; it never turns that failure into a success.
  host.Log(Prefixed(kTextVerifying), false);
  tool.SetScreenState(kScreenVerifying);
  tool.ShowProgress(0);
  host.SetMainProgressPos(0);
  const bool verifyOk = VerifyUnits(tool, host, image, length, unit.size, running);

  const double seconds = Seconds(start, host.Clock());
  // The end event and the disconnect come before the verdict, so cancelled, failed and successful
  // runs all pass through them.
  tool.WriteEvent(kEventEnd);
  tool.Disconnect();

  // running is tested first because a cancel can leave writeOk and verifyOk true with part of the
  // flash untouched; the other order would report such a run as successful.
  if (!running) {
    tool.ShowProgress(0);
    tool.SetScreenState(kScreenCancelled);
    host.SetMainProgressPos(0);
    host.Log(Prefixed(kTextProgramCancelled), false);
  } else if (!writeOk || !verifyOk) {
    tool.SetScreenState(kScreenProgramFailed);
    host.Log(Text(kTextProgramFailed), true);
  } else {
    // The count is raised only for a file whose limit was checked above.
    if (in.write_limit_num_enable && (in.zkbFile || in.zkpFile)) {
      bool raised = false;
      try {
        raised = tool.IncrementWriteCount(in.encrypt_file_id);
      } catch (const zk::DeviceException&) {
        // The chip is programmed: a count that could not be raised does not make the run fail.
      }
      if (!raised) Debug("limit inc failed.\n");
    }
    host.Log(Prefixed(kTextProgrammingSuccessful), false);
    tool.SetScreenState(kScreenProgramDone);
    if (in.zkbFile) host.Log(Prefixed(kTextNoEncryptedIdOnline), false);
    host.Log(FormatId(kTextProgramDoneTime, seconds), false);
  }
}

// Steps 3 (after the busy state) to 10 of a verify run, the closing steps excluded.
void VerifySteps(const OnlineRunInputs& in, const std::atomic<bool>& running, OnlineRunHost& host,
                 zk::ZEMRIKTool& tool, const std::vector<std::uint8_t>& image, std::uint64_t length) {
  // Unlike ProgramSteps, this expects the tool to be open already. It also leaves out the file's
  // restrictions, the start and end events and the padding, so it compares just the payload.
  if (!VersionGate(tool, host)) return;
  if (!in.chip) return;
  const MCU& chip = *in.chip;

  tool.ClearScreen();
  tool.SetScreenMode(kScreenModeVerify);
  tool.SetScreenState(kScreenVerifying);
  tool.ShowChecksum(in.checksum);
  if (!tool.Connect(ChipCodeOf(chip), chip.name, chip.internalName)) {
    host.Log(Prefixed(kTextConnectTargetFailed), true);
    return;
  }
  host.Log(Prefixed(kTextConnectedToTarget), false);
  host.Log(FormatId(kTextTargetVoltage, double(tool.ReadTargetVoltage())), false);
  const EraseUnit unit = EraseUnitOf(tool);
  host.Log(Prefixed(kTextVerifying), false);
  tool.SetScreenState(kScreenVerifying);
  tool.ShowProgress(0);
  host.SetMainProgressPos(0);
  const std::uint64_t start = host.Clock().NowMs();

  // The erase unit serves as the compare size here; the last piece may be shorter.
  const bool ok = VerifyUnits(tool, host, image, length, unit.size, running);

  const double seconds = Seconds(start, host.Clock());
  // As in ProgramSteps, the cancel is tested first, because a loop cut short returns true.
  if (!running) {
    tool.ShowProgress(0);
    tool.SetScreenState(kScreenCancelled);
    host.SetMainProgressPos(0);
    host.Log(Prefixed(kTextVerifyCancelled), false);
  } else if (ok) {
    tool.SetScreenState(kScreenVerifyEqual);
    host.Log(Prefixed(kTextVerifyEqual), false);
    host.Log(FormatId(kTextTimeTaken, seconds), false);
  } else {
    tool.SetScreenState(kScreenVerifyDiffers);
    host.Log(Prefixed(kTextVerifyDiffers), true);
    host.Log(FormatId(kTextTimeTaken, seconds), false);
  }
  tool.Disconnect();
}

}  // namespace

std::vector<std::uint8_t> BuildProgramImage(const std::vector<std::uint8_t>& flashImage,
                                            std::uint64_t maxFileLength, bool zkbFile) {
  // The smaller size wins, so a maxFileLength larger than the buffer does not read past its end.
  const std::size_t n = std::size_t(std::min<std::uint64_t>(maxFileLength, flashImage.size()));
  std::vector<std::uint8_t> image(flashImage.begin(), flashImage.begin() + std::ptrdiff_t(n));
  // Decrypts in place after the cut to n bytes. Just zkbFile leads here; the image of a zkpFile is
  // passed on as it is.
  if (zkbFile && !image.empty()) TeaDecrypt(image.data(), image.size(), kToolTeaKey);
  return image;
}

std::vector<std::uint8_t> BuildProgramImage(const OnlineRunInputs& in) {
  return BuildProgramImage(in.flashImage, in.maxFileLength, in.zkbFile);
}

std::uint32_t ChipCodeOf(const MCU& chip) {
  // Family bytes on top, model below: family "F1" with model 0x1234 gives 0x46311234.
  return std::uint32_t(chip.familyId[0]) << 24 | std::uint32_t(chip.familyId[1]) << 16 | chip.model;
}

EraseUnit EraseUnitOf(const zk::ZEMRIKTool& tool) {
  // A size of 0 counts as not set. Mode 0 is preferred, then mode 1, and the fallback uses mode 0
  // with the default size, so the size used as a divisor in ProgramSteps comes from a nonzero
  // field or from kDefaultEraseUnit.
  if (tool.unitSizeMode0 != 0) return {tool.unitSizeMode0, 0};
  if (tool.unitSizeMode1 != 0) return {tool.unitSizeMode1, 1};
  return {kDefaultEraseUnit, 0};
}

bool UsbProgramVersionAccepted(const std::string& versionText) {
  try {
    // A text that does not parse makes ParseVersionNumber throw and is treated as too old.
    return !IsVersionLower(ParseVersionNumber(versionText), kUsbProgramMinVersion);
  } catch (const std::exception&) {
    return false;
  }
}

bool ParseWriterId(const std::string& text, std::uint32_t& value) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. value is written only
  // on success, so 4294967296 returns false and leaves it alone.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = std::uint32_t(v);
  return true;
}

int ProgramOverUsb(const OnlineRunInputs& in, const std::atomic<bool>& running, OnlineRunHost& host) {
  std::shared_ptr<zk::ZEMRIKTool> tool;
  // True while the UI is busy and CloseRun has not been started; it tells the outer catch whether
  // the idle state still has to be restored.
  bool busy = false;
  try {
    // Both checks for a missing program come before EnterBusyUi, so these returns have nothing to
    // undo.
    if (in.programLength == 0) {
      host.Log(Prefixed(kTextLoadFirmware), true);
      return 0;
    }
    std::vector<std::uint8_t> image = BuildProgramImage(in);
    if (image.empty()) {
      host.Log(Prefixed(kTextLoadFirmware), true);
      return 0;
    }
    host.EnterBusyUi();
    busy = true;
    tool = host.GetFirstZemrikTool();
    if (!tool) {
      host.Log(Prefixed(kTextNoTool), true);
    } else {
      // The inner try keeps a failure within the steps from skipping CloseRun; the outer one
      // catches what fails around them, such as the search for the tool.
      try {
        ProgramSteps(in, running, host, *tool, image, in.programLength);
      } catch (const zk::DeviceException& e) {
        // This status gets its own message, since the user can act on it by switching the target
        // off.
        if (e.code == kTargetPoweredCode) {
          host.Log(Prefixed(kTextPowerOffTarget), true);
        } else {
          host.Log(FormatId(kTextProgramError, e.text), true);
        }
      } catch (const std::exception& e) {
        // Not a device failure (a refused argument, no memory): told the same way, and the run still closes.
        host.Log(FormatId(kTextProgramError, e.what()), true);
      }
    }
    // Cleared before CloseRun, which restores the UI itself; otherwise an exception there would
    // make the outer catch restore it as well.
    busy = false;
    CloseRun(tool, host);
  } catch (const std::exception& e) {
    Debug(std::string("online program: ") + e.what() + "\n");
    if (busy) host.RestoreIdleUi();
  }
  return 0;
}

int VerifyOverUsb(const OnlineRunInputs& in, const std::atomic<bool>& running, OnlineRunHost& host) {
  std::shared_ptr<zk::ZEMRIKTool> tool;
  try {
    const std::vector<std::uint8_t> image = BuildProgramImage(in);
    // The payload length is used here, not the programLength of a program run, and it is held to
    // the image size for Slice.
    const std::uint64_t length = std::min<std::uint64_t>(in.payloadLength, image.size());
    if (in.payloadLength == 0 || image.empty()) {
      host.Log(Prefixed(kTextLoadFirmware), true);
      return 0;
    }
    tool = host.GetFirstZemrikTool();
    if (!tool) {
      host.Log(Prefixed(kTextNoTool), true);
      return 0;
    }
    try {
      if (!tool->Open()) {
        host.Log(Prefixed(kTextCannotOpenTool), true);
        return 0;
      }
      // The UI turns busy only after the tool has opened, so the returns above can leave without
      // CloseRun.
      host.EnterBusyUi();
      VerifySteps(in, running, host, *tool, image, length);
    } catch (const zk::ReadTimeoutException& e) {
      // A read timeout resets the bar and logs but sends nothing more to the tool's screen, unlike
      // the device failures below.
      host.SetMainProgressPos(0);
      host.Log(FormatId(kTextVerifyError, e.text), true);
    } catch (const zk::DeviceException& e) {
      try {
        // The tool has just failed and may fail again; the inner try keeps that from hiding the
        // first error or skipping CloseRun.
        tool->SetScreenState(kScreenVerifyDiffers);
      } catch (const std::exception& again) {
        Debug(std::string(again.what()) + "\n");
      }
      host.SetMainProgressPos(0);
      host.Log(FormatId(kTextVerifyError, e.text), true);
    } catch (const std::exception& e) {
      host.SetMainProgressPos(0);
      host.Log(FormatId(kTextVerifyError, e.what()), true);
    }
    CloseRun(tool, host);
  } catch (const std::exception& e) {
    Debug(std::string("online verify: ") + e.what() + "\n");
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------- threads

UsbRunControl::~UsbRunControl() {
  // A closing program cancels its run; the worker then ends it cleanly (target off, link closed).
  m_bUsbRunning = false;
  // The thread bodies use this object, so it must outlive them. Joining is also required because
  // destroying a joinable std::thread ends the program.
  WaitIdle();
}

// Called with mutex_ held. A body that finishes at once therefore waits at its own lock until the
// job is in jobs_, so its end cannot be missed. The catch blocks are needed because an exception
// leaving a std::thread calls std::terminate.
std::shared_ptr<UsbRunControl::Job> UsbRunControl::Launch(std::function<void()> body) {
  auto job = std::make_shared<Job>();
  job->thread = std::thread([this, job, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      platform::DebugOutput(std::string("online worker: ") + e.what() + "\n");
    } catch (...) {
      platform::DebugOutput("online worker: unknown exception\n");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a waiter cannot check it, miss the notification and then sleep
    // on.
    job->ended = true;
    changed_.notify_all();
  });
  jobs_.push_back(job);
  return job;
}

// Called with mutex_ held. Joining under the lock cannot deadlock: ended is set under the same
// mutex, so a thread seen as ended has already released it.
void UsbRunControl::Reap() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if ((*it)->ended) {
      (*it)->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

bool UsbRunControl::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reap();
  if (m_pUsbWorker && !m_pUsbWorker->ended) {
    platform::DebugOutput("online run refused: the previous one still runs\n");
    return false;
  }
  // Set before the launch, so the body does not start with the flag left false by an earlier
  // cancel.
  m_bUsbRunning = true;
  m_pUsbWorker = Launch(std::move(body));
  return true;
}

void UsbRunControl::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  Reap();
  // The waiting is done on a thread of its own, so the caller of Cancel is not held up until the
  // current unit is finished.
  Launch([this] {
    m_bUsbRunning = false;
    std::unique_lock<std::mutex> lock(mutex_);
    const std::shared_ptr<Job> worker = m_pUsbWorker;
    if (!worker) return;
    // wait releases the mutex while it sleeps, which the worker needs to mark itself ended. The
    // local shared pointer keeps the job alive meanwhile.
    changed_.wait(lock, [&] { return worker->ended; });
    // A new run may have been started between the worker's end and this point; its pointer must
    // not be cleared.
    if (m_pUsbWorker == worker) m_pUsbWorker.reset();
  });
}

bool UsbRunControl::WorkerRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return m_pUsbWorker && !m_pUsbWorker->ended;
}

void UsbRunControl::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits for the cancel threads as well as the worker, since both are in jobs_, and then joins
  // them in Reap.
  changed_.wait(lock, [&] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const auto& j) { return j->ended; });
  });
  Reap();
}

void SetWorkerUiLanguage() {
  const int lang = platform::GetProfileInt("General", "LangID", platform::kLangChinese);
  // Applies to the calling thread, so it has to run on the worker itself, before that thread loads
  // its first text. Chinese is the default when no LangID is stored.
  platform::SetThreadUILanguage(platform::LangId(lang));
}
