/*
 * Runs an in-system-programming session with a chip, a programmer box or a downloader over a
 * serial port, as a state machine fed by received bytes and timer ticks. A starter takes the run's
 * inputs, reopens the port at the sync speed and arms a probe timer; after that OnRxByte hands the
 * collected bytes to the handler for g_ispState, which checks the reply, sends the next frame and
 * only then moves the state on. The usual path is sync, baud select and baud test, then setup,
 * loader, erase, write and verify or read, as family and operation require. A handler that pauses
 * has later bytes and ticks queued until the outermost Scope closes. Runs end through EndIspRun,
 * and a failed send may already have done so, which is why the handlers stop at once when a send
 * returns false.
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

IspEngine::IspEngine(IspHost& host, platform::TimerHost& timers, platform::Clock& clock)
    : host_(host), timers_(timers), clock_(clock) {}

// The callbacks armed by Arm hold a pointer to this object, so they have to be disarmed before it
// goes; a later tick would call into a destroyed engine.
IspEngine::~IspEngine() {
  for (unsigned id : {TIMER_ISP_SYNC, TIMER_COUNT_HOLD, TIMER_ISP_BAUD_SWITCH, TIMER_ISP_BAUD_TEST, TIMER_DL_LINK})
    timers_.KillTimer(id);
}

// ---------------------------------------------------------------------------------------------------------
// Chip, texts, pauses

std::uint16_t IspEngine::Key() const { return in_.typeIndex; }
// The key packs both classifications: 0x2748 gives family 0x700 here and flash class 0x2000 in
// FlashClass. The two masks do not overlap, so chips of one family can differ in flash class.
std::uint16_t IspEngine::Family() const { return Key() & 0x0F00; }
std::uint16_t IspEngine::FlashClass() const { return Key() & 0xF000; }
// Decided by the whole key and not by family, so another chip of family 0x700 still gets the
// ordinary header. Header, address width, baud choice and the read path all hang on this test.
bool IspEngine::HeaderFFChip() const {
  return Key() == isp_proto::kHeaderFFKey2748 || Key() == isp_proto::kHeaderFFKey2749;
}
std::uint8_t IspEngine::RequestHeader() const { return HeaderFFChip() ? f::kHeaderFF : f::kHeader; }

// A family without a loader gets an empty span. SendWriteBlock does not take that as an error: it
// would send blocks filled with 0xFF.
std::span<const std::uint8_t> IspEngine::LoaderImage() const {
  switch (Family()) {
    case 0x000: case 0x100: return isp_proto::kLoaderA;
    case 0x200: return isp_proto::kLoaderB;
    case 0x300: return isp_proto::kLoaderC;
    case 0x400: case 0x500: return isp_proto::kLoaderD;
    default: return {};
  }
}

std::uint64_t IspEngine::Capacity() const { return in_.image.m_MaxFileLength; }

std::string IspEngine::Str(unsigned id) const { return platform::WideToUtf8(platform::LoadResString(id)); }

void IspEngine::Log(const std::string& text, bool red) { host_.LogLine(text, red); }

void IspEngine::LogId(unsigned id, bool red) {
  std::string line = "--> ";
  line += Str(id);
  Log(line, red);
}

// Both ticks are cut to 32 bits and subtracted unsigned, so a counter that wraps during the run
// does no harm: start 0xFFFFFF00 and now 0x00000100 give 0x200, which is 0.512 s.
double IspEngine::ElapsedSeconds() const {
  const auto now = static_cast<std::uint32_t>(clock_.NowMs());
  return static_cast<std::uint32_t>(now - g_opStartTick) / 1000.0;
}

// Each entry point that can be called from outside during a run opens a Scope. They nest, for
// instance when RunDeferred calls OnCommRxChar, and the depth count tells which one is the
// outermost.
IspEngine::Scope::Scope(IspEngine& e) : e_(e) { ++e_.handlerDepth_; }

// Only the outermost handler replays the queue. Doing it in an inner one would run new events
// while the outer handler is still halfway through its own step.
IspEngine::Scope::~Scope() {
  if (--e_.handlerDepth_ == 0) e_.RunDeferred();
}

// While the depth is above zero, OnCommRxChar and OnTimerTick queue their events instead of
// handling them, so a handler finds the receive buffer and the state as it left them. A counter,
// not a flag, lets pauses nest.
void IspEngine::Pause(unsigned ms) {
  ++pauseDepth_;
  clock_.SleepMs(ms);
  --pauseDepth_;
}

// What fell due during a pause runs once the handler that paused has returned, as it would after a
// blocked UI thread: bytes first, then one tick per timer still armed.
void IspEngine::RunDeferred() {
  // The events replayed below open Scopes of their own, whose ends call this method again. The
  // inner call returns here and the loop already running picks up whatever was added, so order is
  // kept and the stack does not grow.
  if (runningDeferred_) return;
  runningDeferred_ = true;
  while (!deferredRx_.empty() || !deferredTicks_.empty()) {
    if (!deferredRx_.empty()) {
      const auto [byte, port] = deferredRx_.front();
      // Taken off the queue before it is handled, because the handler may pause and append further
      // bytes to the same queue.
      deferredRx_.pop_front();
      OnCommRxChar(byte, port);
    } else {
      const unsigned id = *deferredTicks_.begin();
      deferredTicks_.erase(deferredTicks_.begin());
      // An event replayed earlier may have killed this timer, for example by ending the run; its
      // leftover tick is then dropped.
      if (timers_.IsTimerSet(id)) OnTimerTick(id);
    }
  }
  runningDeferred_ = false;
}

// ---------------------------------------------------------------------------------------------------------
// Serial port of the main dialog

void IspEngine::TakeRunInputs() { in_ = host_.RunInputs(); }

// The engine's snapshot and the dialog are changed together: OpenPort takes the speed from in_, so
// a change made only in the dialog would not reach the port.
void IspEngine::WriteBaud(int baud, int baudSel) {
  in_.baud = baud;
  in_.baudSel = baudSel;
  host_.SetBaud(baud, baudSel);
}

void IspEngine::WriteUpgradeBaudSel(int sel) {
  in_.upgradeBaudSel = sel;
  host_.SetUpgradeBaudSel(sel);
}

// Outside a run the dialog's settings are read afresh. During a run the snapshot stays, so edits
// in the dialog cannot change chip or port settings halfway through.
bool IspEngine::OpenSerialPort(IspNotices& notices) {
  if (!RunActive()) TakeRunInputs();
  return OpenPort(notices);
}

// A port that is already open counts as success and keeps its old settings, so a caller that wants
// a new speed must close it first. With no port listed the result is false and no notice is added.
bool IspEngine::OpenPort(IspNotices& notices) {
  if (host_.PortOpenFlag()) return true;
  if (in_.portCount <= 0) return false;
  if (host_.OpenPortRaw(static_cast<unsigned>(in_.portNumber), static_cast<unsigned>(in_.baud), in_.parity,
                        static_cast<unsigned>(in_.dataBits), static_cast<unsigned>(in_.stopBits))) {
    host_.SetPortOpenFlag(true);
    return true;
  }
  notices.push_back(TipBox(kTextPortOpenFailed, platform::MB_OK | platform::MB_ICONWARNING));
  host_.SetPortOpenFlag(false);
  return false;
}

// The result tells whether the port was closed beforehand: false means that this call closed it,
// not that closing failed.
bool IspEngine::CloseSerialPort() {
  if (!host_.PortOpenFlag()) return true;
  host_.ClosePortRaw();
  host_.SetPortOpenFlag(false);
  return false;
}

void IspEngine::AbortSerialPort() {
  if (!host_.PortOpenFlag()) return;
  host_.AbortPortRaw();
  host_.SetPortOpenFlag(false);
}

IspNotices IspEngine::SetSerialPortOpen(bool open) {
  IspNotices notices;
  if (!RunActive()) TakeRunInputs();
  if (in_.portCount <= 0) return notices;
  if (open) {
    OpenPort(notices);
  } else {
    host_.ClosePortRaw();
    host_.SetPortOpenFlag(false);
  }
  return notices;
}

// Moves the port to the speed named by g_newBaudIndex. Closing comes first because OpenPort leaves
// an open port untouched. An index above 12 has no entry to look up: the current speed is kept,
// though the index is still recorded as the selection.
bool IspEngine::ReopenPortAtNewBaud() {
  if (host_.PortOpenFlag()) {
    host_.ClosePortRaw();
    host_.SetPortOpenFlag(false);
  }
  Pause(10);
  const unsigned index = g_newBaudIndex;
  WriteBaud(index <= 12 ? static_cast<int>(IspBaudFromIndex(index)) : in_.baud, static_cast<int>(index));
  host_.UpdateControls();
  if (in_.portCount <= 0) return false;
  IspNotices notices;
  const bool opened = OpenPort(notices);
  host_.ShowNotices(notices);  // on a timer tick: no caller to return them to
  return opened;
}

void IspEngine::ClosePortForRun() {
  host_.ClosePortRaw();
  host_.SetPortOpenFlag(false);
}

// ---------------------------------------------------------------------------------------------------------
// Send primitive and builders

bool IspEngine::SerialSendRaw(const std::uint8_t* bytes, std::size_t count) {
  if (g_serialError) {
    // A port failure is pending: the run ends here and this frame is not sent.
    g_serialError = false;
    if (RunActive()) StopIspOnPortError();
    return false;
  }
  if (host_.SendRaw(bytes, count)) return true;
  // The port was closed under the run (it has shown its own box): stop the run once.
  if (g_serialError && RunActive()) {
    // Cleared before the run is stopped, so the next send does not take the same failure for a new
    // one.
    g_serialError = false;
    StopIspOnPortError();
  }
  // After false the run may be over, with state, timers and port already reset. Callers must
  // return without setting a state, or they would revive a run that nothing drives any more.
  return false;
}

// The trace is written before the send, so it can show a frame that the port then refused.
bool IspEngine::SendFrame(const IspFrame& frame) {
  if (platform::DebugEnabled()) platform::DebugOutput("ISP TX " + TraceHex(frame, {}) + "\n");
  return SerialSendRaw(frame.data(), frame.size());
}

bool IspEngine::SendIspCommand(std::uint8_t cmd) { return SendFrame(f::Command(cmd)); }

bool IspEngine::SendIspFrame(std::uint8_t cmd, const std::uint8_t* payload, std::size_t n) {
  return SendFrame(f::LongFrame(cmd, std::span<const std::uint8_t>(payload, n)));
}

// One probe per tick of the sync timer. The two header-0xFF chips get a single byte, family PZ4XXX
// gets a command frame, and the rest get the whole three-byte pattern at once.
bool IspEngine::SendSyncProbe() {
  if (Key() == isp_proto::kHeaderFFKey2749) {
    const std::uint8_t b = isp_proto::kSyncByte2749;
    return SerialSendRaw(&b, 1);
  }
  if (Key() == isp_proto::kHeaderFFKey2748) {
    // Each tick sends the next byte of the cycle: index 3 sends 0x69 and goes back to 0, which
    // sends 0x3C. The modulo on reading keeps the access inside the array whatever the index
    // holds.
    const std::uint8_t b = isp_proto::kSyncCycle2748[g_syncPatternIndex % isp_proto::kSyncCycle2748.size()];
    g_syncPatternIndex = (g_syncPatternIndex + 1) % isp_proto::kSyncCycle2748.size();
    return SerialSendRaw(&b, 1);
  }
  if (Family() == MCU_TYPE_PZ4XXX) return SendIspCommand(f::kDlSync);
  return SerialSendRaw(isp_proto::kSyncPattern.data(), isp_proto::kSyncPattern.size());
}

// The flag is the byte HandleSync passes on from the sync answer. On a header-0xFF chip, flag 0
// replaces a speed index above 5 by 0, in the dialog too. On the other chips the box gets index 10
// whatever the user chose.
bool IspEngine::SendBaudSelect(std::uint8_t flag) {
  std::uint8_t n;
  if (HeaderFFChip()) {
    if (flag == 0 && in_.upgradeBaudSel > 5) WriteUpgradeBaudSel(0);
    n = static_cast<std::uint8_t>(in_.upgradeBaudSel);
  } else {
    n = g_toolAnswered ? 10 : static_cast<std::uint8_t>(in_.upgradeBaudSel);
  }
  return SendFrame(f::BaudSelect(RequestHeader(), n));
}

// An index at or past the total sends nothing, clears g_blockTransferOn and still returns true, so
// true does not prove that a frame went out. Command and region come from g_blockCommand and
// g_blockRegion, which the caller has to set first.
bool IspEngine::SendWriteBlock(std::span<const std::uint8_t> image, int index, int total) {
  if (index >= total) {
    g_blockTransferOn = 0;
    return true;
  }
  std::array<std::uint8_t, f::kBlockSize> data;
  data.fill(0xFF);
  const std::size_t offset = static_cast<std::size_t>(index) * f::kBlockSize;
  // The test keeps the subtraction from wrapping when the block lies wholly past the image. What
  // the image does not cover stays 0xFF: with 128-byte blocks, block 2 of a 300-byte image carries
  // 44 bytes of data and 84 of filler.
  if (offset < image.size())
    std::copy_n(image.begin() + offset, std::min(f::kBlockSize, image.size() - offset), data.begin());
  // The address field differs by chip: two bytes for the header-0xFF chips, four for family
  // PY2XXX_G3, three for the others.
  const auto width = HeaderFFChip() ? f::AddressWidth::k2
                                    : (Family() == MCU_TYPE_PY2XXX_G3 ? f::AddressWidth::k4 : f::AddressWidth::k3);
  return SendFrame(f::WriteBlock(RequestHeader(), width, g_blockCommand, g_blockRegion,
                                 static_cast<std::uint32_t>(offset), data));
}

bool IspEngine::SendReadBlock(int index, int total) {
  if (index >= total) {
    g_blockTransferOn = 0;
    return true;
  }
  // The address has 16 bits, enough for the 256 blocks StartFlashRead sets up: with 128-byte
  // blocks the last one starts at 255 * 128 = 0x7F80.
  return SendFrame(f::ReadBlockFF(g_blockCommand, g_blockRegion,
                                  static_cast<std::uint16_t>(static_cast<unsigned>(index) * f::kBlockSize)));
}

bool IspEngine::SendReadBlock128(std::uint8_t a2, std::uint8_t a1, std::uint8_t a0) {
  return SendFrame(f::ReadBlock128(static_cast<std::uint8_t>(g_writeType), a2, a1, a0));
}

// Block numbers count from the start of the image, boot area included, so index 8 addresses offset
// 4096. For other families nothing is sent and the result is true.
bool IspEngine::SendWriteBlock512(int index) {
  if (Family() != MCU_TYPE_PZ4XXX) return true;
  std::array<std::uint8_t, f::kBlockSize512> data;
  data.fill(0xFF);
  const std::size_t offset = static_cast<std::size_t>(index) * f::kBlockSize512;
  if (offset < g_flashImage.size())
    std::copy_n(g_flashImage.begin() + offset, std::min(f::kBlockSize512, g_flashImage.size() - offset), data.begin());
  return SendFrame(f::WriteBlock512(static_cast<std::uint32_t>(offset), data));
}

bool IspEngine::SendReadBlock512(int index) {
  return SendFrame(f::ReadBlock512(static_cast<std::uint32_t>(index) * f::kBlockSize512));
}

// A page is eight write blocks, as HandleWrite works it out. The log line follows only a frame
// that was sent.
bool IspEngine::SendErasePage(unsigned page) {
  if (!SendFrame(f::ErasePage(HeaderFFChip(), static_cast<std::uint8_t>(g_writeType), page))) return false;
  Log(Str(kTextLogErasePage));
  return true;
}

// Erases the region named by g_writeType, so that must be set to the region about to be written.
// The program's block count goes out cut to 16 bits.
bool IspEngine::SendRegionErase() {
  const auto region = static_cast<std::uint8_t>(g_writeType);
  if (!SendFrame(f::RegionErase(region, flash_all_erase_en != 0,
                                static_cast<std::uint16_t>(in_.image.m_nProgramBlocks))))
    return false;
  if (region == f::kRegionFlash) {
    if (!g_toolAnswered) Log(Str(kTextLogEraseChip));
  } else if (region == f::kRegionIfb) {
    Log(Str(kTextLogEraseIfb));
  } else if (region == f::kRegionXdata) {
    Log(Str(kTextLogEraseXdata));
  }
  return true;
}

bool IspEngine::SendXdataErase() { return SendFrame(f::XdataErase(HeaderFFChip())); }

bool IspEngine::SendReadEnable() {
  if (!SendFrame(f::ReadEnable(RequestHeader(), isp_proto::kReadEnableByte))) return false;
  Log(g_ispVerify ? Str(kTextLogVerifying) : Str(kTextLogEnablingRead));
  return true;
}

// Sets up the transfer and, for families up to PY2XXX_G3, sends block 0; replies then drive the
// remaining blocks. A header-0xFF chip only gets its command and region set, with no frame sent
// and the block counters left alone. The caller sets the state after true.
bool IspEngine::StartLoaderDownload() {
  if (HeaderFFChip()) {
    g_blockCommand = f::kCmdWrite;
    g_blockRegion = 3;
    return true;
  }
  g_blockCommand = f::kCmdWrite;
  g_blockRegion = f::kRegionXdata;
  m_nBlockIndex = 0;
  // The totals match the loader images in blocks of 128 bytes: 16 blocks make 2048 bytes, 8 make
  // 1024.
  m_nBlockTotal = (Family() == MCU_TYPE_PY2XXX_G0 || Family() == MCU_TYPE_PY2XXX_G1) ? 16 : 8;
  g_blockTransferOn = 1;
  if (Family() <= MCU_TYPE_PY2XXX_G3) return SendWriteBlock(LoaderImage(), 0, m_nBlockTotal);
  return true;
}

bool IspEngine::StartFlashRead() {
  Log(Str(kTextLogReadingFlashData));
  m_nBlockIndex = 0;
  m_nBlockTotal = 256;
  g_blockTransferOn = 1;
  g_blockCommand = f::kCmdRead;
  g_blockRegion = 1;
  return SendReadBlock(0, 256);
}

// Starts the write that follows an erase: block range, region and command are set before the first
// block goes out, because SendWriteBlock and HandleWrite work from them.
bool IspEngine::StartRegionWrite() {
  const auto& im = in_.image;
  const bool g2to5 = Family() >= MCU_TYPE_PY2XXX_G0 && Family() <= MCU_TYPE_PY2XXX_G3;
  if (g_writeType == f::kRegionFlash) {
    Log("--> " + Str(g_toolAnswered ? kTextDownloadingToTool : kTextProgramming));
    m_nBlockIndex = 0;
    m_nBlockTotal = static_cast<int>(im.m_nProgramBlocks);
  } else if (g_writeType == f::kRegionIfb) {
    Log(Str(kTextLogWritingIfb));
    m_nBlockIndex = 0;
    m_nBlockTotal = g2to5 ? 1 : 2;
  } else if (g_writeType == f::kRegionXdata) {
    Log(Str(kTextLogWritingXdata));
    m_nBlockIndex = 0;
    const int blocks = static_cast<int>(im.m_nProgramBlocks);
    // Fewer than eight program blocks are sent as they are; from eight on the total is fixed by
    // family. On PY2XXX_G0 a program of 5 blocks sends 5, while one of 10 sends 16, with 0xFF
    // wherever g_flashImage has ended.
    m_nBlockTotal = blocks < 8 ? blocks
                               : ((Family() == MCU_TYPE_PY2XXX_G0 || Family() == MCU_TYPE_PY2XXX_G1) ? 16 : 8);
  }
  g_blockTransferOn = 1;
  g_blockRegion = static_cast<std::uint8_t>(g_writeType);
  g_blockCommand = f::kCmdWrite;
  if (g_writeType == f::kRegionFlash && Family() == MCU_TYPE_PZ4XXX) {
    m_nBlockIndex = 8;  // the first 4 KB are the chip's boot area
    if (8 < m_nBlockTotal) return SendWriteBlock512(8);
    g_blockTransferOn = 0;
    return true;
  }
  return SendWriteBlock(g_flashImage, m_nBlockIndex, m_nBlockTotal);
}

// Closes the dialogue with the peer and logs the time taken, but leaves the state and the port
// alone: the caller follows it with EndRun. If the End frame cannot be sent, the controls are not
// touched here.
bool IspEngine::FinishIspOperation() {
  if (!SendFrame(f::End(RequestHeader()))) return false;
  if (g_ispReadFlag) {
    if (!g_ispVerify) {
      host_.EnableControl(1005, g_readBackValid != 0);
      Log(Format(Str(kTextLogReadFinished).c_str(), ElapsedSeconds()));
    }
  } else {
    host_.EnableControl(1005, g_readBackValid != 0);
    Log(Format(Str(kTextLogUpgradeFinished).c_str(), ElapsedSeconds()));
  }
  host_.RestoreIdleUi();
  // The range goes back to 0-100 before the position is set, because a write run has set it to its
  // number of blocks and 100 would not mean a full bar there.
  host_.SetProgressRange(0, 100);
  host_.SetProgressPos(100);
  host_.SetProgressStep(1);
  return true;
}

// Like FinishIspOperation but without the time line, and for PZ4XXX without the End frame, as that
// family has an end command of its own. A run with both the read and the verify flag set leaves
// control 1005 as it is.
bool IspEngine::EndIspOperation() {
  if (Family() != MCU_TYPE_PZ4XXX && !SendFrame(f::End(RequestHeader()))) return false;
  if (!(g_ispReadFlag && g_ispVerify)) host_.EnableControl(1005, g_readBackValid != 0);
  host_.RestoreIdleUi();
  host_.SetProgressRange(0, 100);
  host_.SetProgressPos(100);
  host_.SetProgressStep(1);
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Endings

void IspEngine::KillIspTimers() {
  for (unsigned id : {TIMER_ISP_SYNC, TIMER_COUNT_HOLD, TIMER_ISP_BAUD_SWITCH, TIMER_ISP_BAUD_TEST, TIMER_DL_LINK})
    timers_.KillTimer(id);
}

// The shared ending; callers choose its steps by field. The first log line appears before the port
// is dealt with, the last one after the port and the controls are done.
void IspEngine::EndIspRun(const RunEnding& e) {
  if (e.progressFullFirst) host_.SetProgressPos(100);
  if (e.firstLineId) LogId(e.firstLineId, true);
  // State, receiving and timers are switched off before any pause or port call. Bytes queued
  // during the pauses below are then dropped by OnCommRxChar, and queued ticks by RunDeferred,
  // instead of waking the run again.
  SetIspState(ISP_IDLE);
  host_.SetReceiving(false);
  KillIspTimers();
  if (e.pauseAroundPortMs) Pause(e.pauseAroundPortMs);
  using Port = RunEnding::Port;
  switch (e.port) {
    case Port::kKeep:
      break;
    case Port::kClose:
      ClosePortForRun();
      break;
    case Port::kAbortWhenListed:
      if (in_.portCount <= 0) break;
      [[fallthrough]];
    case Port::kAbort:
      host_.AbortPortRaw();
      host_.SetPortOpenFlag(false);
      break;
    case Port::kAbortWhenOpenListed:
      if (in_.portCount > 0 && host_.PortOpenFlag()) AbortSerialPort();
      break;
  }
  if (e.pauseAroundPortMs) Pause(e.pauseAroundPortMs);
  if (e.restoreIdleUi) host_.RestoreIdleUi();
  if (e.resetProgress) {
    host_.SetProgressRange(0, 100);
    host_.SetProgressPos(100);
    host_.SetProgressStep(1);
  }
  if (e.lastLineId) LogId(e.lastLineId, true);
  if (e.clearCheckRequest) g_checkRequested = 0;
  if (e.clearPageErase) pageErasePending_ = false;
  if (e.consume) Consume();
  // Comes last, when the run is already idle, so this wait delays only the return to the caller.
  if (e.pauseMs) Pause(e.pauseMs);
}

void IspEngine::StopForModeSwitch() {
  if (!RunActive()) return;
  EndIspRun({.firstLineId = kTextStopUpgrading, .port = RunEnding::Port::kAbortWhenOpenListed});
}

// Port and controls are left as they are; only the run itself is stopped.
void IspEngine::StopForDeviceRemoval() {
  if (!RunActive()) return;
  EndIspRun({.firstLineId = kTextStopUpgrading, .port = RunEnding::Port::kKeep, .restoreIdleUi = false});
}

// Does not ask whether a run is active; the callers that can be reached outside a run test that
// first.
void IspEngine::StopIspOnPortError() {
  EndIspRun({.progressFullFirst = true,
             .port = RunEnding::Port::kAbortWhenListed,
             .resetProgress = true,
             .lastLineId = kTextStopUpgrading,
             .clearPageErase = true});
}

// For a peer that refuses a step or fails the baud test. It ends as after a port failure and also
// drops the collected bytes, which would otherwise be taken for the start of a later reply.
void IspEngine::IspAbort() {
  StopIspOnPortError();
  Consume();
}

// Names no log line of its own: the caller has already logged the reason where there is one to
// give.
void IspEngine::QuietStop() {
  EndIspRun({.progressFullFirst = true, .resetProgress = true, .clearPageErase = true, .consume = true});
}

void IspEngine::BoxEnd() { EndIspRun({.consume = true}); }

void IspEngine::EndRun() { EndIspRun({.resetProgress = true, .clearCheckRequest = true, .clearPageErase = true}); }

// Depends on the open port and not on a running operation, so it also aborts a port that is open
// while the engine is idle.
void IspEngine::OnStopOperation() {
  Scope scope(*this);
  if (!host_.PortOpenFlag()) return;
  EndIspRun({.port = RunEnding::Port::kAbort, .restoreIdleUi = false, .pauseMs = 100});
}

void IspEngine::OnSerialFailure(SerialFailure what) {
  Scope scope(*this);
  // These two kinds do not end the run here. If g_serialError is set it stays pending, and the
  // next SerialSendRaw stops the run.
  if (what == SerialFailure::kSendWhileClosed || what == SerialFailure::kDriverError) return;
  if (!RunActive() || !g_serialError) return;
  g_serialError = false;
  StopIspOnPortError();
}

// ---------------------------------------------------------------------------------------------------------
// Starters

bool IspEngine::PreparePort(int operation, bool headerFFRead, IspNotices& notices) {
  // A read from a header-0xFF chip works at 9600 baud from the start. With selection 4 already
  // active the port is left alone, open or not, and the flag returned below tells which.
  if (headerFFRead) {
    if (in_.baudSel != 4) {
      if (host_.PortOpenFlag()) {
        host_.ClosePortRaw();
        host_.SetPortOpenFlag(false);
      }
      Pause(10);
      WriteBaud(9600, 4);
      if (in_.portCount > 0) OpenPort(notices);
    }
  } else {
    if (host_.PortOpenFlag()) {
      host_.ClosePortRaw();
      host_.SetPortOpenFlag(false);
    }
    // Other runs start at 1200 baud even if the port is open, because the last run may have left
    // it at a faster speed. The port is closed above so that OpenPort really applies the new one.
    Pause(10);
    WriteBaud(1200, 1);
    if (in_.portCount > 0) OpenPort(notices);
    // Makes the session begin with link probes to the downloader; it is cleared once the
    // downloader is given up, and the chip's own sync follows.
    if (Family() == MCU_TYPE_PZ4XXX) g_downloaderLink = 1;
  }
  g_ispOperation = operation;
  return host_.PortOpenFlag();
}

void IspEngine::ResetRunViews() {
  g_opStartTick = static_cast<std::uint32_t>(clock_.NowMs());
  host_.ClearHiddenEdit();
  host_.UpdateControls();
  host_.ClearLog();
  g_rxBuffer.fill(0);
}

// The serial settings were never confirmed.
bool IspEngine::RefusePortNotSet(IspNotices& notices) const {
  if (in_.portConfigured) return false;
  notices.push_back(ProgramBox(kTextSetPortFirst, platform::MB_OK));
  return true;
}

// A family-0x800 program must reach beyond the 4 KB boot area, or there is nothing to write or verify.
bool IspEngine::RefuseSmallDownloaderProgram(IspNotices& notices) {
  // Exactly 4 KB is refused as well: writing starts at offset 4096, so 4097 bytes is the shortest
  // program accepted.
  if (Family() != MCU_TYPE_PZ4XXX || in_.image.m_nProgramLength > kBootAreaSize) return false;
  notices.push_back(ProgramBox(kTextTooSmall, platform::MB_OK | platform::MB_ICONWARNING));
  LogId(kTextTooSmall, true);
  return true;
}

IspNotices IspEngine::OnBnClickedButtonProgram() {
  Scope scope(*this);
  IspNotices notices;
  TakeRunInputs();
  if (RefusePortNotSet(notices)) return notices;
  const std::wstring path = in_.filePath;
  if (path.empty() || path == platform::LoadResString(kTextNoFile)) {
    notices.push_back(TipBox(kTextSelectFile, platform::MB_OK));
    return notices;
  }
  if (!PreparePort(ISP_OP_PROGRAM, false, notices)) return notices;
  host_.EnterBusyUi();
  const bool loaded = host_.LoadProgramFile(path);
  TakeRunInputs();  // the load set the image members (and a .zkb header the chip)
  // The size can be judged only now, as the second TakeRunInputs has brought in the length of the
  // loaded image. Both refusals must undo EnterBusyUi, or the controls would stay locked.
  if (!loaded || RefuseSmallDownloaderProgram(notices)) {
    host_.RestoreIdleUi();
    return notices;
  }
  ResetRunViews();
  g_rxCount = 0;
  host_.SetReceiving(true);
  g_ispReadFlag = 0;
  BeginIspSession();
  host_.SetProgressRange(0, 100);
  host_.SetProgressPos(0);
  host_.SetProgressStep(1);
  return notices;
}

IspNotices IspEngine::StartWriteModel() {
  Scope scope(*this);
  IspNotices notices;
  TakeRunInputs();
  if (RefusePortNotSet(notices)) return notices;
  if (!PreparePort(ISP_OP_WRITE_MODEL, false, notices)) return notices;
  // Fills in the IFB block that HandleErase sends later: model bytes at 3 and 4, the name from 5
  // to 21. A name of eight characters takes bytes 5-12 and zeros fill 13-21, which also wipes the
  // rest of a longer name from before. Only the low byte of each character is kept.
  g_initIcBlock[3] = get_mcu_type_partameter(0, Key());
  g_initIcBlock[4] = get_mcu_type_partameter(1, Key());
  for (std::size_t i = 0; i < 17; ++i)
    g_initIcBlock[5 + i] =
        i < g_currentMcuName.size() ? static_cast<std::uint8_t>(g_currentMcuName[i] & 0xFF) : std::uint8_t{0};
  host_.EnterBusyUi();
  ResetRunViews();
  host_.SetProgressRange(0, 100);
  host_.SetProgressPos(0);
  host_.SetProgressStep(1);
  g_rxCount = 0;
  host_.SetReceiving(true);
  g_ispReadFlag = 1;
  BeginIspSession();
  return notices;
}

IspNotices IspEngine::StartIspVerify() {
  Scope scope(*this);
  IspNotices notices;
  TakeRunInputs();
  if (RefusePortNotSet(notices)) return notices;
  // No file is loaded here; the image already in memory is compared. Its length is therefore
  // known, and a program that is too short is refused before the port is touched.
  if (RefuseSmallDownloaderProgram(notices)) return notices;
  if (!PreparePort(ISP_OP_VERIFY, false, notices)) return notices;
  host_.EnterBusyUi();
  ResetRunViews();
  host_.SetProgressRange(0, 100);
  host_.SetProgressPos(0);
  host_.SetProgressStep(1);
  g_rxCount = 0;
  host_.SetReceiving(true);
  g_ispReadFlag = 0;
  g_ispVerify = 1;
  BeginIspSession();
  return notices;
}

// Only grows the buffer: bytes already read stay, and the new ones start as 0xFF.
void IspEngine::EnsureReadBuffer(std::size_t size) {
  if (g_readBackBuffer.size() < size) g_readBackBuffer.resize(size, 0xFF);
}

IspNotices IspEngine::OnBnClickedButtonRead() {
  Scope scope(*this);
  IspNotices notices;
  TakeRunInputs();
  if (RefusePortNotSet(notices)) return notices;
  if (!PreparePort(ISP_OP_READ, HeaderFFChip(), notices)) return notices;
  if (Family() == MCU_TYPE_PZ4XXX) g_ispVerify = 0;
  host_.EnterBusyUi();
  ResetRunViews();
  // Sized by the flash class, so 64 KB and 128 KB chips are read whole.
  std::size_t size = 0x8000;
  if (Family() == MCU_TYPE_PZ4XXX) {
    size = 0x20000;
  } else if (auto blocks = ReadBlocksOfClass(FlashClass())) {
    // The buffer never falls below 32 KB. With 128-byte blocks, a class of 512 blocks gets 64 KB,
    // while one of 128 blocks still gets the 32 KB minimum.
    size = std::max<std::size_t>(size, static_cast<std::size_t>(*blocks) * f::kBlockSize);
  }
  // Fills the whole buffer again, so nothing from an earlier read shows through where this one
  // stops short.
  g_readBackBuffer.assign(size, 0xFF);
  host_.SetProgressRange(0, 100);
  host_.SetProgressPos(0);
  host_.SetProgressStep(1);
  host_.SetReceiving(true);
  g_rxCount = 0;
  g_ispReadFlag = 1;
  BeginIspSession();
  return notices;
}

// Called by the starters, and again by OnBaudSwitchTick once a PZ4XXX run has changed speed. On
// that second pass g_downloaderLink selects the timer: link probes while it is set, sync probes
// after it has been cleared.
void IspEngine::BeginIspSession() {
  SetIspState(ISP_SYNC);
  pageErasePending_ = false;
  dlVerifyMatched_ = false;
  if (Family() == MCU_TYPE_PZ4XXX && g_downloaderLink) {
    Arm(TIMER_DL_LINK, kDlLinkPeriodMs);
    g_downloaderProbes = 0;
  } else {
    Arm(TIMER_ISP_SYNC, kIspSyncPeriodMs);
  }
  LogId(kTextSynchronizing);
  g_rxCount = 0;
}

// Each step tests RunActive again, because a failed send inside the step before may already have
// ended the run; going on would send into a closed port and log the end twice.
void IspEngine::OnBnClickedButtonCancel() {
  Scope scope(*this);
  if (RunActive()) {
    bool goOn = true;
    // The box works by itself in these two states, so it is told to stop first; the short pause
    // gives the frame time to leave before the next one.
    if (g_toolAnswered && (g_ispState == ISP_BOX_DOWNLOAD || g_ispState == ISP_BOX_VERIFY)) {
      goOn = SendFrame(f::BoxCancel());
      if (goOn) Pause(10);
    }
    if (goOn && RunActive() && Family() == MCU_TYPE_PZ4XXX) goOn = SendIspCommand(f::kDlEnd);
    if (goOn && RunActive()) {
      LogId(kTextCancelledByUser, true);
      goOn = EndIspOperation();
    }
    if (goOn && RunActive()) {
      // The user cancelled: no long wait for queued blocks.
      EndIspRun({.port = RunEnding::Port::kAbort, .resetProgress = true, .clearCheckRequest = true,
                 .consume = true});
    }
  }
  // Done without a run as well, so pressing the button while idle releases the image and resets
  // the controls.
  host_.ReleaseProgramImage();
  host_.RestoreIdleUi();
}

// ---------------------------------------------------------------------------------------------------------
// Timers

void IspEngine::Arm(unsigned id, unsigned periodMs) {
  // The callback goes through OnTimerTick, not straight to OnTimer, so that ticks during a pause
  // are held back and each handled tick has its Scope.
  timers_.SetTimer(id, periodMs, [this](unsigned tid) { OnTimerTick(tid); });
}

void IspEngine::OnTimerTick(unsigned id) {
  if (pauseDepth_ > 0) {
    deferredTicks_.insert(id);  // a blocked UI thread sees one tick after the pause
    return;
  }
  Scope scope(*this);
  OnTimer(id);
}

void IspEngine::OnTimer(unsigned id) {
  switch (id) {
    case TIMER_ISP_SYNC:
      SendSyncProbe();
      break;
    case TIMER_ISP_BAUD_SWITCH:
      OnBaudSwitchTick();
      break;
    case TIMER_ISP_BAUD_TEST:
      OnBaudTestTick();
      break;
    case TIMER_DL_LINK:
      OnDlLinkTick();
      break;
    default:
      break;
  }
}

// Second half of the speed change begun by HandleBaudSelect or by giving up on the downloader.
// Step 1 means that the port must be reopened; step 2 lets OnBaudTestTick go ahead.
void IspEngine::OnBaudSwitchTick() {
  if (g_baudSwitchStep != 1) return;
  const bool opened = ReopenPortAtNewBaud();
  timers_.KillTimer(TIMER_ISP_BAUD_SWITCH);
  g_baudSwitchStep = 2;
  if (!RunActive()) return;
  if (!opened) {
    // No port at the new speed: nothing can reach the chip any more.
    g_baudSwitchStep = 0;
    StopIspOnPortError();
    return;
  }
  // This family has no baud test here: the session starts over at the new speed and the step
  // returns to 0, which keeps OnBaudTestTick out.
  if (Family() == MCU_TYPE_PZ4XXX) {
    BeginIspSession();
    g_baudSwitchStep = 0;
  }
}

// Armed together with the switch timer at the same period, so it may fire first; until the port
// has been reopened and the step is 2 it does nothing and waits for its next tick.
void IspEngine::OnBaudTestTick() {
  if (g_baudSwitchStep != 2) return;
  if (!g_toolAnswered) Pause(100);
  // A pause holds back bytes and ticks but not a cancel by the user, so the run may have ended
  // meanwhile.
  if (!RunActive() || g_baudSwitchStep != 2) return;
  if (!SendFrame(f::BaudTestRequest())) return;
  timers_.KillTimer(TIMER_ISP_BAUD_TEST);
  if (!g_toolAnswered) Pause(100);
  g_baudSwitchStep = 0;
  if (g_ispState == ISP_BAUD_SELECT) SetIspState(ISP_BAUD_TEST);
}

// Serves four states of a PZ4XXX run by sending the current request again at each tick, so a lost
// frame or reply is made good without a timeout of its own.
void IspEngine::OnDlLinkTick() {
  if (Family() != MCU_TYPE_PZ4XXX) return;
  switch (g_ispState) {
    case ISP_SYNC: {
      if (!g_downloaderLink) break;
      const int before = g_downloaderProbes;
      if (!SendFrame(f::LinkProbe())) break;
      ++g_downloaderProbes;
      if (before > 10) {
        // Twelve probes without an answer: go on as if the downloader were there, and say that it is not.
        g_downloaderLink = 0;
        g_downloaderProbes = 0;
        LogId(kTextNoDownloader, true);
        KillIspTimers();
        timers_.KillTimer(11);
        // Takes the same way as an accepted baud select: the next switch tick reopens the port at
        // index 8 and begins a session, now with g_downloaderLink at 0 and so with sync probes.
        g_baudSwitchStep = 1;
        g_newBaudIndex = 8;
        Arm(TIMER_ISP_BAUD_SWITCH, kIspBaudStepPeriodMs);
      }
      break;
    }
    case ISP_DL_CHIP_INFO:
      SendIspCommand(f::kDlChipInfo);
      break;
    case ISP_DL_INIT:
      SendIspFrame(f::kDlInitIc, g_initIcBlock.data(), 16);
      break;
    case ISP_DL_WRITE:
      // Sends the block at m_nBlockIndex, so the same block goes out again for as long as that
      // index stands still.
      if (g_writeType == f::kRegionFlash) {
        if (m_nBlockIndex < m_nBlockTotal)
          SendWriteBlock512(m_nBlockIndex);
        else
          g_blockTransferOn = 0;
      }
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Receive dispatcher

void IspEngine::OnCommRxChar(std::uint8_t byte, unsigned port) {
  if (pauseDepth_ > 0) {
    deferredRx_.emplace_back(byte, port);
    return;
  }
  Scope scope(*this);
  // Bytes from port 0, or arriving while receiving is off, are dropped and not collected, so they
  // cannot become the start of a later reply.
  if (port > 0 && host_.Receiving()) OnRxByte(byte);
}

// Runs once per byte, so each handler sees a growing prefix of the reply and must wait for its
// exact length. The host may claim the byte first, and a pending tool query comes before the run's
// own state.
void IspEngine::OnRxByte(std::uint8_t byte) {
  // Starts the buffer over once the count has passed the limit, so bytes that no handler consumes
  // cannot push the index past the end.
  if (g_rxCount > kRxRestartCount) g_rxCount = 0;
  g_rxBuffer[g_rxCount++] = byte;

  switch (host_.RouteRxByte(g_rxBuffer.data(), g_rxCount)) {
    case RxRoute::kConsume:
      Consume();
      return;
    case RxRoute::kKeep:
      return;
    case RxRoute::kEngine:
      break;
  }
  if (host_.ToolQuery() != 0) {
    HandleToolQuery();
    return;
  }

  std::uint8_t st = 0;
  switch (g_ispState) {
    case ISP_SYNC:
      if (Family() == MCU_TYPE_PZ4XXX) {
        if (g_downloaderLink)
          HandleDownloaderLink();
        else
          HandleDownloaderSync();
      } else {
        HandleSync();
      }
      break;
    case ISP_BAUD_SELECT:
      HandleBaudSelect();
      break;
    case ISP_BAUD_TEST:
      HandleBaudTest();
      break;
    case ISP_SETUP:
      if (StatusReply(f::kReplyHeader, &st)) HandleSetup(st);
      break;
    case ISP_ERASE:
      if (StatusReply(f::kReplyHeader, &st)) HandleErase(st);
      break;
    case ISP_WRITE:
      if (StatusReply(f::kReplyHeader, &st)) HandleWrite(st);
      break;
    case ISP_LOADER_ERASE:
      if (StatusReply(f::kReplyHeader, &st)) HandleLoaderErase(st);
      break;
    case ISP_LOADER:
      if (StatusReply(f::kReplyHeader, &st)) HandleLoader(st);
      break;
    case ISP_VERIFY:
      HandleVerify();
      break;
    case ISP_READ_ENABLE:
      HandleReadEnable();
      break;
    case ISP_READ:
      if (HeaderFFChip())
        HandleReadFF();
      else
        HandleRead();
      break;
    case ISP_RUN_SRAM:
      HandleRunSram();
      break;
    case ISP_BOX_DOWNLOAD:
      HandleBox(false);
      break;
    case ISP_BOX_VERIFY:
      HandleBox(true);
      break;
    case ISP_DL_CHIP_INFO:
      HandleChipInfo(false);
      break;
    case ISP_DL_INIT:
      HandleChipInfo(true);
      break;
    case ISP_DL_ERASE:
      HandleDlErase();
      break;
    case ISP_DL_WRITE:
      HandleDlWrite();
      break;
    case ISP_DL_VERIFY:
      HandleDlVerify();
      break;
    case ISP_DL_END:
      HandleDlEnd();
      break;
    case ISP_DL_READ:
      HandleDlRead();
      break;
    default:
      break;  // ISP_IDLE and unknown states: the bytes stay collected
  }
}

// False means either that six bytes are not yet there or that the six were no valid status; in
// both cases the caller stays in its state and waits on. The status is meaningful only after true.
bool IspEngine::StatusReply(std::uint8_t header, std::uint8_t* st) const {
  if (g_rxCount != 6) return false;
  const std::uint8_t* b = g_rxBuffer.data();
  const bool ok = b[0] == header && b[1] == f::kLenStatus && b[2] == f::kReplyStatus && ChkOk(b, 6);
  g_rxCount = 0;  // a 6-byte reply is consumed whatever it holds
  *st = b[3];
  return ok;
}

// The downloader's frames have a two-byte length, which moves the reply code to byte 3 and the
// status to byte 4. With anyLength the low length byte is not compared.
bool IspEngine::DlStatusReply(bool anyLength, std::uint8_t* st) const {
  if (g_rxCount != 6) return false;
  const std::uint8_t* b = g_rxBuffer.data();
  const bool ok = b[0] == f::kReplyHeader && b[1] == f::kDlLenHigh && (anyLength || b[2] == f::kDlLenStatus) &&
                  b[3] == f::kReplyStatus && ChkOk(b, 6);
  g_rxCount = 0;
  *st = b[4];
  return ok;
}

// Reads two answers in turn, a 6-byte version and an 8-byte serial number. Only a wrong first byte
// is dropped at once; other bytes stay until one of the two lengths is reached.
void IspEngine::HandleToolQuery() {
  const std::uint8_t* b = g_rxBuffer.data();
  const std::uint32_t n = g_rxCount;
  if (n == 1 && b[0] != f::kReplyHeader) {
    Consume();
    return;
  }
  if (n == 6) {
    // Not consumed here: an 8-byte serial answer also passes through length 6 and differs in its
    // length byte, so it must be left to grow.
    if (b[0] != f::kReplyHeader || b[1] != f::kLenStatus) return;
    if (b[2] == f::kReplyData && ChkOk(b, 6)) {
      // The version comes in tenths, high byte first: bytes 0x00 0x19 make 25, shown as V2.50.
      const int version = b[3] * 256 + b[4];
      host_.SetToolVersion(version);
      const std::string text = Upper(Format("v%.2f", version / 10.0));
      if (host_.ToolQuery() == 1) host_.ShowToolQueryText(1078, platform::Utf8ToWide(text));
    }
    Consume();
    return;
  }
  if (n == 8) {
    if (b[0] != f::kReplyHeader || b[1] != f::kLenToolSerial) return;
    if (b[2] == f::kReplyData && ChkOk(b, 8)) {
      const std::uint32_t serial = (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[4]} << 16) |
                                   (std::uint32_t{b[5]} << 8) | b[6];
      host_.SetToolSerial(serial);
      const std::string text = Upper(Format("SN: %.8x", serial));
      if (host_.ToolQuery() == 1) host_.ShowToolQueryText(1080, platform::Utf8ToWide(text));
    }
    // The serial answer closes the query even when its checksum is wrong, while a version answer
    // leaves it open. The serial number therefore has to come second.
    host_.SetToolQuery(0);
    Consume();
  }
}

// ---------------------------------------------------------------------------------------------------------
// Handshake

void IspEngine::HandleSync() {
  const std::uint8_t* b = g_rxBuffer.data();
  const std::uint32_t n = g_rxCount;
  std::uint8_t x = 0, third = 0;
  if (b[0] == f::kReplyHeader) {
    // A mismatch drops what was collected; the probes go on at each tick, so a later answer can
    // still be caught. Accepted are 55 A5 96 x and, without the header, A5 96 x.
    if (n == 2 && b[1] != isp_proto::kSyncAnswer1) return Consume();
    if (n == 3 && b[2] != isp_proto::kSyncAnswer2) return Consume();
    if (n < 4) return;
    x = b[3];
    third = b[2];
  } else if (b[0] == isp_proto::kSyncAnswer1) {
    if (n == 2 && b[1] != isp_proto::kSyncAnswer2) return Consume();
    if (n < 3) return;
    x = b[2];
    // In the short form the flag for SendBaudSelect is x itself, so A5 96 00 gives flag 0. In the
    // long form it is the fixed byte 0x96, so the fallback for flag 0 cannot occur there.
    third = b[2];
  } else {
    return Consume();
  }
  Consume();
  g_toolAnswered = x == isp_proto::kBoxMarker ? 1 : 0;
  LogId(g_toolAnswered ? kTextConnectedToTool : kTextConnectedToTarget);
  // Probing stops before the baud request goes out, so that no probe falls into the exchange that
  // follows.
  timers_.KillTimer(TIMER_ISP_SYNC);
  if (!SendBaudSelect(third)) return;
  SetIspState(ISP_BAUD_SELECT);
  // Counted anew from the first answer, so the time logged at the end leaves out the wait for the
  // chip to be switched on.
  g_opStartTick = static_cast<std::uint32_t>(clock_.NowMs());
}

void IspEngine::HandleBaudSelect() {
  if (g_rxCount != 6) return;
  const std::uint8_t* b = g_rxBuffer.data();
  if (b[0] != f::kReplyHeader || b[1] != f::kLenStatus || b[2] != f::kReplyBaudSelect) return Consume();
  if (b[3] != 0) return IspAbort();
  g_baudSwitchStep = 1;
  // The speed used is the index the peer answers with, not the one that was asked for.
  g_newBaudIndex = b[4];
  Arm(TIMER_ISP_BAUD_SWITCH, kIspBaudStepPeriodMs);
  Arm(TIMER_ISP_BAUD_TEST, kIspBaudStepPeriodMs);
  Consume();
}

// The peer must return the bytes 0, 1, 2 and so on at the new speed; one wrong byte means that the
// speed is unusable and ends the run. On success this method picks the first step of the
// operation.
void IspEngine::HandleBaudTest() {
  if (g_rxCount != kBaudPatternLength) return;
  for (std::size_t i = 0; i < kBaudPatternLength; ++i) {
    if (g_rxBuffer[i] != i) {
      Log(Str(kTextLogBaudTestError), true);
      return IspAbort();
    }
  }
  Consume();
  const auto& im = in_.image;
  const auto& w = in_.writer;
  const auto key = in_.mcuKey;
  std::array<std::uint8_t, 12> chipKey{};
  // A chip key shorter than 12 bytes is filled up with zeros, a longer one is cut.
  std::copy_n(key.begin(), std::min<std::size_t>(12, key.size()), chipKey.begin());
  const std::uint8_t modelHigh = get_mcu_type_partameter(0, Key());
  const std::uint8_t modelLow = get_mcu_type_partameter(1, Key());
  const bool family500 = Family() == MCU_TYPE_PY2XXX_G3;

  if (g_toolAnswered && g_checkRequested) {
    f::BoxVerifyFields fields{.modelHigh = modelHigh, .modelLow = modelLow, .checksum = im.m_nChecksum,
                              .length = g_payloadLength, .fourByteLength = family500,
                              .payloadChecksum = im.m_nPayloadChecksum, .chipKey = chipKey};
    // Sent past SendFrame because the trace of a frame with key bytes has to be given their
    // positions, which SendFrame does not do. The setup frame below is handled the same way.
    const IspFrame frame = f::BoxVerify(fields);
    if (platform::DebugEnabled())
      platform::DebugOutput("ISP TX " + TraceHex(frame, f::BoxVerifyKeyPositions(fields)) + "\n");
    if (!SerialSendRaw(frame.data(), frame.size())) return;
    LogId(kTextDetectingTarget);
    SetIspState(ISP_BOX_VERIFY);
    return;
  }
  // Set in advance for flash programming, whose Setup frame is answered in this state. The other
  // branches replace it once their own first frame is out.
  SetIspState(ISP_SETUP);
  if (g_ispVerify) LogId(kTextVerifying);
  const bool g2to5 = Family() >= MCU_TYPE_PY2XXX_G0 && Family() <= MCU_TYPE_PY2XXX_G3;
  switch (g_ispOperation) {
    case ISP_OP_PROGRAM:
      // These regions go without the Setup frame: the PY2XXX families get their loader first, the
      // others go straight to the erase.
      if (g_writeType == f::kRegionIfb || g_writeType == f::kRegionXdata) {
        if (g2to5) {
          if (!StartLoaderDownload()) return;
          SetIspState(ISP_LOADER_ERASE);
        } else {
          if (!SendRegionErase()) return;
          SetIspState(ISP_ERASE);
        }
      } else {
        std::array<std::uint8_t, 16> fileKey{};
        // Copies 16 bytes without a check, so m_key must hold at least that many.
        std::copy_n(w.m_key.begin(), 16, fileKey.begin());
        f::SetupFields fields{.modelHigh = modelHigh, .modelLow = modelLow, .calibrate = in_.calibrateRc,
                              .length = g_payloadLength, .fourByteLength = family500,
                              .encrypted = im.m_bEncryptedFile == 1, .limitOn = w.write_limit_num_enable == 1,
                              .writeNumMax = w.write_num_max, .writerIdOn = w.writer_ID_limit_enable == 1,
                              .writeIdNum = w.write_id_num, .encryptFileId = w.encrypt_file_id,
                              .fileKey = fileKey, .chipKey = chipKey};
        const IspFrame frame = f::Setup(fields);
        if (platform::DebugEnabled())
          platform::DebugOutput("ISP TX " + TraceHex(frame, f::SetupKeyPositions(fields)) + "\n");
        if (!SerialSendRaw(frame.data(), frame.size())) return;
        if (!g_toolAnswered) Log(Str(kTextLogCheckingModel));
      }
      break;
    case ISP_OP_READ:
      if (g2to5) {
        if (!StartLoaderDownload()) return;
        SetIspState(ISP_LOADER_ERASE);
      } else {
        if (!SendReadEnable()) return;
        SetIspState(ISP_READ_ENABLE);
      }
      break;
    case ISP_OP_VERIFY:
      // The status of this erase reaches HandleErase, which sees the verify operation and
      // downloads the loader instead of the program.
      if (!SendXdataErase()) return;
      SetIspState(ISP_ERASE);
      break;
    case ISP_OP_WRITE_MODEL:
      if (g2to5) {
        if (!StartLoaderDownload()) return;
        SetIspState(ISP_LOADER_ERASE);
      } else {
        // The IFB is erased and then written with g_initIcBlock, so every reply awaited is asked for.
        if (!SendFrame(f::RegionErase(f::kRegionIfb, false, 0))) return;
        SetIspState(ISP_ERASE);
      }
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Program, erase and write

void IspEngine::HandleSetup(std::uint8_t st) {
  if (st == 0) {
    switch (Family()) {
      case MCU_TYPE_PX1XXX:
        // Only the XDATA erase: its status starts the loader, which sends block 0 once.
        if (!SendXdataErase()) return;
        SetIspState(ISP_LOADER_ERASE);
        break;
      case MCU_TYPE_PX11XX:
        if (!SendRegionErase()) return;
        SetIspState(ISP_ERASE);
        break;
      case MCU_TYPE_PY2XXX_G0: case MCU_TYPE_PY2XXX_G1: case MCU_TYPE_PY2XXX_G2: case MCU_TYPE_PY2XXX_G3:
        // The box takes the erase directly, while a bare chip of these families must first have
        // the loader in its SRAM.
        if (g_toolAnswered) {
          if (!SendRegionErase()) return;
          SetIspState(ISP_ERASE);
        } else {
          if (!StartLoaderDownload()) return;
          SetIspState(ISP_LOADER_ERASE);
        }
        break;
      default:
        break;
    }
    return;
  }
  // Any status other than 0 ends the run. Only a box that reports something other than 0x11 or
  // 0x22 leaves no reason in the log.
  if (st == 0x11) {
    LogId(kTextToolLimitReached, true);
  } else if (st == 0x22) {
    LogId(kTextToolIdMismatch, true);
  } else if (!g_toolAnswered) {
    LogId(kTextModelMismatchTool, true);
  }
  QuietStop();
}

void IspEngine::HandleLoaderErase(std::uint8_t st) {
  if (st != 0) {
    Log(Str(kTextLogEraseXdataFailed), true);
    return IspAbort();
  }
  // Begins at block 0 whatever went before, so that in ISP_LOADER m_nBlockIndex counts just the
  // blocks confirmed there.
  if (!StartLoaderDownload()) return;
  SetIspState(ISP_LOADER);
}

void IspEngine::HandleLoader(std::uint8_t st) {
  if (st != 0) {
    LogId(kTextRewriting, true);
    return;
  }
  host_.StepProgress();
  ++m_nBlockIndex;
  if (g_blockTransferOn && m_nBlockIndex < m_nBlockTotal) {
    SendWriteBlock(LoaderImage(), m_nBlockIndex, m_nBlockTotal);
    return;
  }
  const bool g2to5 = Family() >= MCU_TYPE_PY2XXX_G0 && Family() <= MCU_TYPE_PY2XXX_G3;
  if (g2to5) {
    if (g_ispOperation == ISP_OP_READ) {
      if (!SendReadEnable()) return;
      SetIspState(ISP_READ_ENABLE);
      Log(Str(kTextLogReadFlash));
      return;
    }
    Log(Str(kTextLogEraseFlash));
    // Writing the model data erases the IFB whatever g_writeType says, since HandleErase writes
    // g_initIcBlock there.
    if (g_ispOperation == ISP_OP_WRITE_MODEL) {
      if (!SendFrame(f::RegionErase(f::kRegionIfb, false, 0))) return;
    } else if (!SendRegionErase()) {
      return;
    }
    SetIspState(ISP_ERASE);
    return;
  }
  if (!SendRegionErase()) return;
  SetIspState(ISP_ERASE);
}

void IspEngine::HandleErase(std::uint8_t st) {
  if (st != 0) {
    if (st == 0x11)
      LogId(kTextToolLimitReached, true);
    else if (st == 0x22)
      LogId(kTextToolIdMismatch, true);
    else
      Log(Str(kTextLogEraseFlashFailed), true);
    return IspAbort();
  }
  if (g_ispOperation == ISP_OP_WRITE_MODEL) {
    Log(Str(kTextLogIfbErased));
    const bool g2to5 = Family() >= MCU_TYPE_PY2XXX_G0 && Family() <= MCU_TYPE_PY2XXX_G3;
    m_nBlockIndex = 0;
    m_nBlockTotal = g2to5 ? 1 : 2;
    g_blockTransferOn = 1;
    g_blockRegion = f::kRegionIfb;
    g_blockCommand = f::kCmdWrite;
    if (!SendWriteBlock(g_initIcBlock, 0, m_nBlockTotal)) return;
    SetIspState(ISP_WRITE);
    host_.SetProgressRange(0, m_nBlockTotal);
    host_.SetProgressPos(0);
    return;
  }
  // The loader goes out in state ISP_WRITE here, not ISP_LOADER. HandleWrite therefore has to
  // choose the source of further blocks by operation, and HandleWriteDone starts the comparison.
  if (g_ispOperation == ISP_OP_VERIFY) {
    if (!StartLoaderDownload()) return;
    SetIspState(ISP_WRITE);
    host_.SetProgressRange(0, m_nBlockTotal);
    host_.SetProgressPos(0);
    return;
  }
  if (g_writeType == f::kRegionIfb)
    Log(Str(kTextLogIfbErased));
  else if (g_writeType == f::kRegionXdata)
    Log(Str(kTextLogXdataErased));
  if (!StartRegionWrite()) return;
  SetIspState(ISP_WRITE);
  host_.SetProgressRange(0, static_cast<int>(in_.image.m_nProgramBlocks));
  host_.SetProgressPos(0);
}

void IspEngine::HandleWrite(std::uint8_t st) {
  if (pageErasePending_) {
    // The status of the page erase: only now is the page written again.
    if (st != 0) {
      LogId(kTextRewriting, true);
      // The index already stands on the first block of the page, so the division names the same
      // page again.
      SendErasePage(static_cast<unsigned>(m_nBlockIndex / 8));
      return;
    }
    pageErasePending_ = false;
    g_blockTransferOn = 1;
    SendWriteBlock(g_flashImage, m_nBlockIndex, m_nBlockTotal);
    return;
  }
  if (st != 0) {
    LogId(kTextRewriting, true);
    if (g_ispOperation == ISP_OP_PROGRAM) {
      // A failed block costs its whole page, since flash must be erased before it is written
      // again. If block 13 fails, page 13 / 8 = 1 is erased and writing resumes at block 8,
      // repeating blocks 8 to 12.
      const unsigned page = static_cast<unsigned>(m_nBlockIndex / 8);
      if (!SendErasePage(page)) return;
      m_nBlockIndex = static_cast<int>(page * 8);
      pageErasePending_ = true;
    } else if (g_ispOperation == ISP_OP_WRITE_MODEL) {
      // The IFB block is simply sent again at the same index, without an erase.
      g_blockTransferOn = 1;
      SendWriteBlock(g_initIcBlock, m_nBlockIndex, m_nBlockTotal);
    }
    return;
  }
  host_.StepProgress();
  // Moves on only after a good status, so one block at most is unconfirmed. Each operation must
  // continue from the image its first block came from.
  ++m_nBlockIndex;
  if (g_blockTransferOn && m_nBlockIndex < m_nBlockTotal) {
    switch (g_ispOperation) {
      case ISP_OP_PROGRAM:
        SendWriteBlock(g_flashImage, m_nBlockIndex, m_nBlockTotal);
        break;
      case ISP_OP_VERIFY:
        SendWriteBlock(LoaderImage(), m_nBlockIndex, m_nBlockTotal);
        break;
      case ISP_OP_WRITE_MODEL:
        SendWriteBlock(g_initIcBlock, m_nBlockIndex, m_nBlockTotal);
        break;
      default:
        break;
    }
    return;
  }
  HandleWriteDone();
}

void IspEngine::HandleWriteDone() {
  const bool program = g_ispOperation == ISP_OP_PROGRAM;
  const bool verify = g_ispOperation == ISP_OP_VERIFY;
  const bool flash = g_writeType == f::kRegionFlash;
  const bool g2to5 = Family() >= MCU_TYPE_PY2XXX_G0 && Family() <= MCU_TYPE_PY2XXX_G3;

  if (g_ispOperation == ISP_OP_WRITE_MODEL) {
    Log(Str(kTextLogIfbWritten));
    QuietStop();
    Log(Format(Str(kTextLogOperationFinished).c_str(), ElapsedSeconds()));
    return;
  }
  if ((verify || flash) && Family() == MCU_TYPE_PX11XX) {
    if (program && !g_toolAnswered) LogId(kTextProgramDone);
    // The checksum request gives the capacity in KB as one byte: 65536 bytes become 64. This
    // family answers it directly, so phase 0 of HandleVerify is skipped.
    const std::uint64_t kb = Capacity() / 1024;
    if (!SendFrame(f::ChecksumRead(static_cast<std::uint8_t>(kb)))) return;
    if (program && !g_toolAnswered) LogId(kTextVerifying);
    g_verifyPhase = 1;
    SetIspState(ISP_VERIFY);
    return;
  }
  if ((verify || flash) && Family() == MCU_TYPE_PX1XXX) {
    if (program && !g_toolAnswered) LogId(kTextProgramDone);
    // Here the loader in SRAM is started first. HandleVerify waits in phase 0 for its success
    // reply and only then for the checksum.
    if (!SendFrame(f::JumpToSram(false))) return;
    if (program && !g_toolAnswered) LogId(kTextVerifying);
    g_verifyPhase = 0;
    SetIspState(ISP_VERIFY);
    return;
  }
  if ((flash || verify) && g2to5) {
    if (!g_toolAnswered) LogId(kTextProgramDone);
    // The box goes on by itself after the End frame, so the run stays active in the box state
    // instead of finishing here.
    if (g_toolAnswered && !g_checkRequested) {
      if (!SendFrame(f::End(f::kHeader))) return;
      SetIspState(ISP_BOX_DOWNLOAD);
      Consume();
      return;
    }
    if (!FinishIspOperation()) return;
    // A check of a bare chip of these families downloads the loader and reads nothing back.
    if (verify) LogId(kTextNothingCompared, true);
    EndRun();
    return;
  }
  if (g_writeType == f::kRegionIfb)
    Log(Str(kTextLogIfbWritten));
  else if (g_writeType == f::kRegionXdata)
    Log(Str(kTextLogXdataWritten));
  // An XDATA program is now started in SRAM and its reply awaited in this state; after an IFB
  // write nothing is awaited and the run ends below.
  SetIspState(ISP_RUN_SRAM);
  if (g_writeType == f::kRegionXdata) {
    if (!SendFrame(f::JumpToSram(false))) return;
    Log(Str(kTextLogJumpToSram));
    return;
  }
  if (!FinishIspOperation()) return;
  EndRun();  // nothing more is asked for: the run ends with the port closed
}

void IspEngine::HandleVerify() {
  const std::uint8_t* b = g_rxBuffer.data();
  if (g_verifyPhase == 0) {
    if (g_rxCount != 6) return;
    // Any other six bytes are dropped and the phase stays at 0, so the wait for the success reply
    // goes on.
    if (std::equal(b, b + 6, kSuccessReply)) g_verifyPhase = 1;
    Consume();
    return;
  }
  if (g_rxCount != 9) return;
  if (b[0] != f::kReplyHeader || b[1] != f::kLenChecksum || b[2] != f::kReplyData || b[3] != 0x00 ||
      b[4] != f::kRegionChecksum)
    return;  // kept
  Consume();
  const auto& im = in_.image;
  std::uint32_t s, l;
  // These two families are compared over their full flash size, the others over the program's
  // payload only. Sum and length must cover the same range, or the formula below does not hold.
  if (Family() == MCU_TYPE_PX1XXX || Family() == MCU_TYPE_PX11XX) {
    s = im.m_nChecksum;
    l = static_cast<std::uint32_t>(im.m_MaxFileLength);
  } else {
    s = im.m_nPayloadChecksum;
    l = static_cast<std::uint32_t>(g_payloadLength);
  }
  // Unsigned arithmetic wraps, and the mask keeps the low 16 bits the peer reports. A sum of
  // 0x12345 over 0x8000 bytes gives 0x12345 - 0x10000 - 1 = 0x2344; a sum of 0 over the same
  // length gives 0xFFFF.
  const std::uint32_t expected = (s - 2 * l - 1) & 0xFFFF;
  const std::uint32_t reported = (std::uint32_t{b[6]} << 8) | b[7];
  if (reported == expected) {
    if (!g_toolAnswered || g_checkRequested) {
      LogId(kTextVerified);
      Log(Format(Str(kTextTimeTaken).c_str(), ElapsedSeconds()));
    }
  } else {
    // A mismatch is only logged: the run ends the same way as after a match, and nothing is
    // written again.
    LogId(kTextVerifyRetry, true);
  }
  if (g_toolAnswered && !g_checkRequested) {
    if (!SendFrame(f::End(f::kHeader))) return;
    SetIspState(ISP_BOX_DOWNLOAD);
    return;
  }
  if (!EndIspOperation()) return;
  EndRun();
}

