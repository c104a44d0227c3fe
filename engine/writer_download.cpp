/*
 * Builds the 65-byte reports of a download and drives it as a state machine in which the Writer's
 * replies set the pace. Start writes the start frame from the caller's thread. From then on
 * ReplyLoop reads one report at a time, and HandleReply compares its code with the current state,
 * sends the next frame and moves the state on. The frame builders are pure functions of the
 * inputs, while Send handles encipherment and the write. The download's fields are shared under
 * mutex_, and the program-wide progress values are atomics because other threads look at them
 * without that lock.
 */
#include "engine/writer_download.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include "device/common_helpers.h"
#include "device/hid_presence.h"
#include "device/tea.h"
#include "engine/mcu.h"
#include "engine/online_program.h"
#include "res/string_ids.h"

std::atomic<std::uint8_t> g_writerDownloadState{WRITER_IDLE};
std::atomic<std::uint8_t> g_writerThreadStarted{0};
std::atomic<std::uint32_t> g_writerPacketIndex{0};
std::atomic<std::uint32_t> g_writerPacketCount{0};
std::atomic<std::uint32_t> g_writerLastPacketFull{0};
std::atomic<std::uint8_t> g_writerDataDone{0};
WriterFrame g_writerFrame{};

namespace {

using namespace writer_frame;

// Log texts.

// The reply thread's wait for one report: short enough that a stop is seen soon.
constexpr int kReplyReadMs = 100;
// Bounds how long a stop raised during ISP mode stays unseen, even if nothing notifies
// modeChanged_.
constexpr int kIspModeRecheckMs = 100;
constexpr int kStartDelayMs = 100;

// Keeps bits 8-11 of the type index, so 0x0812 and 0x0834 both give the type code 0x0800.
constexpr std::uint16_t kTypeCodeMask = 0x0F00;

// Status report: both sockets start to synchronise (the log is emptied first).
constexpr std::uint8_t kStatusSyncStart = 0x30;

// The zero fill matters: it sets the report id to 0, and fields a builder leaves alone go out as 0
// and add nothing to the sum.
WriterFrame Command(std::uint8_t command, std::uint8_t sub) {
  WriterFrame f{};
  f[kCommand] = command;
  f[kSub] = sub;
  return f;
}

}  // namespace

std::uint64_t WriterTransferSize(std::uint16_t typeIndex, std::uint64_t fileLength, std::uint64_t capacity) {
  return (typeIndex & kTypeCodeMask) == MCU_TYPE_PZ4XXX ? fileLength : capacity;
}

bool WriterUsesLongLength(std::uint16_t typeIndex) {
  const std::uint16_t type = typeIndex & kTypeCodeMask;
  return type == MCU_TYPE_PZ4XXX || type == MCU_TYPE_PY2XXX_G3;
}

namespace WriterDownloadFrames {

// The sum must be set before enciphering, because byte 64 lies inside the 64 enciphered bytes.
// Byte 0 stays out of both. The builders below pass false since Send enciphers its own copy;
// passing true there would encipher a frame twice.
void Seal(WriterFrame& frame, bool encrypted) {
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < kSum; ++i) sum = static_cast<std::uint8_t>(sum + frame[i]);
  frame[kSum] = sum;
  if (encrypted) TeaEncrypt(frame.data() + 1, kFrameSize - 1, kToolTeaKey);
}

WriterFrame Start(bool encrypted) {
  WriterFrame f = Command(kCmdControl, encrypted ? kSubStartEncrypted : kSubStartPlain);
  Seal(f, false);  // the start frame is never enciphered
  return f;
}

WriterFrame GetFlashId() {
  WriterFrame f = Command(kCmdControl, kSubGetFlashId);
  Seal(f, false);
  return f;
}

WriterFrame GetCheckCode() {
  WriterFrame f = Command(kCmdControl, kSubGetCheckCode);
  Seal(f, false);
  return f;
}

WriterFrame Parameters(const WriterDownloadInputs& in) {
  const WriterSettings& s = in.writer;
  WriterFrame f = Command(kCmdParameters, kSubParameters);
  f[kParamModelHigh] = in.modelHigh;
  f[kParamModelLow] = in.modelLow;
  // Takes the low byte of each wide character. A 10-character name fills bytes 5-14 and leaves
  // blanks in 15-19; characters after the fifteenth are dropped.
  for (std::size_t i = 0; i < kParamChipNameSize; ++i) {
    f[kParamChipName + i] = i < in.chipName.size() ? static_cast<std::uint8_t>(in.chipName[i] & 0xFF) : 0x20;
  }
  // Each option that is off leaves its switch byte and its number at 0 from the zero fill, so
  // there are no else branches.
  if (s.write_limit_num_enable) {
    f[kParamLimitMode] = in.encrypted ? 2 : 1;
    StoreBe32(&f[kParamWriteNumMax], s.write_num_max);
  }
  if (s.m_bRollingCodeEnable) {
    f[kParamRolling] = 1;
    StoreBe32(&f[kParamRollingStart], s.m_nRollingCodeStart);
  }
  if (s.writer_ID_limit_enable) {
    f[kParamWriterId] = 2;
    StoreBe32(&f[kParamWriterIdNum], s.write_id_num);
  }
  f[kParamEncrypted] = in.encrypted ? 2 : 0;
  StoreBe32(&f[kParamFileId], in.encrypted ? s.encrypt_file_id : in.totalChecksum);
  if (s.m_bKeyEnable) {
    f[kParamKeyOn] = 1;
    for (std::size_t i = 0; i < 16; ++i) f[kParamKey + i] = s.m_key[i];
  }
  Seal(f, false);
  return f;
}

WriterFrame Length(const WriterDownloadInputs& in) {
  const auto payload = static_cast<std::uint32_t>(in.payloadLength);
  WriterFrame f;
  // The two layouts put the same four values at different offsets, the checksum for instance at
  // byte 11 or byte 7, so the command byte and the offsets must change together.
  if (WriterUsesLongLength(in.typeIndex)) {
    f = Command(kCmdLength32, kSubLength);
    StoreBe32(&f[3], in.transferSize);
    StoreBe32(&f[7], payload);
    StoreBe32(&f[11], in.totalChecksum);
    StoreBe32(&f[15], in.dateStamp);
  } else {
    f = Command(kCmdLength16, kSubLength);
    StoreBe16(&f[3], static_cast<std::uint16_t>(in.transferSize));  // 65536 gives 0
    StoreBe16(&f[5], static_cast<std::uint16_t>(payload));
    StoreBe32(&f[7], in.totalChecksum);
    StoreBe32(&f[11], in.dateStamp);
  }
  Seal(f, false);
  return f;
}

// Byte 1 counts the two number bytes as well, so 60 image bytes give 62. Packet 300 (0x012C)
// carries 0x01 and 0x2C and starts at image offset 18000. count must not exceed 60: a 61st byte
// would land on the sum at byte 64. Positions past the end of the image stay 0.
WriterFrame Data(const WriterDownloadInputs& in, std::uint32_t number, std::size_t count) {
  WriterFrame f{};
  f[kCommand] = static_cast<std::uint8_t>(count + 2);
  f[kDataPacketHigh] = static_cast<std::uint8_t>(number >> 8);
  f[kDataPacketLow] = static_cast<std::uint8_t>(number);
  const std::size_t from = std::size_t(number) * kPacketData;
  for (std::size_t i = 0; i < count && from + i < in.image.size(); ++i) f[kDataBytes + i] = in.image[from + i];
  Seal(f, false);
  return f;
}

WriterFrame Finish(const WriterDownloadInputs& in) {
  WriterFrame f = Command(kCmdFinish, kSubFinish);
  std::array<std::uint8_t, 30> block = in.paramBlock;
  // Sets the last byte of a copy, so the shared inputs stay as they were; it travels in frame byte
  // 32.
  block[29] = 1;
  for (std::size_t i = 0; i < block.size(); ++i) f[kFinishBlock + i] = block[i];
  Seal(f, false);
  return f;
}

}  // namespace WriterDownloadFrames

// --- the download --------------------------------------------------------------------------------------------

WriterDownload::WriterDownload(WriterDownloadView& view, platform::Clock& clock) : view_(view), clock_(clock) {}

WriterDownload::~WriterDownload() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the reply thread cannot test the flag and then miss the
    // notification before it starts to wait.
    quit_ = true;
  }
  modeChanged_.notify_all();
  JoinThread();
}

void WriterDownload::JoinThread() {
  // A thread that joined itself would fail, hence the id check; without a started thread the call
  // returns at once.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::uint32_t WriterDownload::DateStamp(int year, int month, int day, int hour) {
  // Year 2031, month 5, day 9, hour 14 gives 31050914.
  return static_cast<std::uint32_t>((year % 100) * 1000000 + month * 10000 + day * 100 + hour);
}

std::uint32_t WriterDownload::DateStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  return DateStamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour);
}

WriterDownload::StartResult WriterDownload::Start(WriterDownloadInputs inputs,
                                                  std::shared_ptr<zk::RawHidDevice> link) {
  StartResult result;
  if (!link || !link->Is(zk::kZemrikVendorId, zk::kWriterProductId)) {
    // The caller has already set WRITER_START_SENT, so each failure path has to take the state
    // back to idle.
    SetState(WRITER_IDLE);
    result.errorCode = ENODEV;
    return result;
  }
  // Slept before the lock is taken, so the reply thread can go on handling reports meanwhile.
  clock_.SleepMs(kStartDelayMs);
  std::unique_lock<std::mutex> lock(mutex_);
  // A reply thread that has ended, is stopping or reads another link goes first; one that reads this link
  // stays (it keeps reading between downloads).
  if (thread_.joinable() && (!g_writerThreadStarted || g_writerDownloadStop || link_ != link)) {
    quit_ = true;
    // The old thread needs mutex_ to see quit_, so joining with the lock held would deadlock.
    // quit_ is cleared after the join, or the new thread would end at its first check.
    lock.unlock();
    modeChanged_.notify_all();
    thread_.join();
    lock.lock();
    quit_ = false;
  }
  inputs_ = std::make_shared<const WriterDownloadInputs>(std::move(inputs));
  encrypted_ = inputs_->encrypted;
  // Written directly and not through Send, which would encipher it once encrypted_ is true. The
  // lock is held across the write, so a quick answer waits in HandleReply until active_ is set.
  g_writerFrame = WriterDownloadFrames::Start(encrypted_);
  // Cleared first so that an old error is not reported for this write; a short write that leaves
  // errno at 0 is reported as EIO.
  errno = 0;
  const int written = link->Write(g_writerFrame.data(), g_writerFrame.size());
  if (written != static_cast<int>(kFrameSize)) {
    result.errorCode = errno != 0 ? errno : EIO;
    active_ = false;
    SetState(WRITER_IDLE);
    return result;
  }
  DebugPrintf("writer download: start frame (%s)\n", encrypted_ ? "encrypted" : "plain");
  active_ = true;
  result.ok = true;
  if (!thread_.joinable()) {
    // The link and both flags are set before the thread exists: ReplyLoop copies link_ once at its
    // start, and a stop flag still set would end it at once.
    link_ = std::move(link);
    g_writerDownloadStop = 0;
    g_writerThreadStarted = 1;
    thread_ = std::thread([this] { ThreadProc(this); });
  }
  return result;
}

// Sends nothing to the Writer. encrypted_ keeps its value, so later reports are still deciphered
// as the last start frame announced. DownloadEnded is not called here, since view calls belong to
// the reply thread.
void WriterDownload::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_ = false;
  SetState(WRITER_IDLE);
}

// The notification lets a waiting reply thread resume at once when ISP mode ends. When it begins,
// a read already under way still completes and its report is handled.
void WriterDownload::SetIspMode(bool isp) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ispMode_ = isp;
  }
  modeChanged_.notify_all();
}

int WriterDownload::ThreadProc(WriterDownload* self) {
  if (self == nullptr) return -1;
  SetWorkerUiLanguage();
  try {
    self->ReplyLoop();
  } catch (const std::exception& e) {
    DebugPrintf("writer download: reply thread: %s\n", e.what());
    // Tells the next Start that this thread has ended, so that it joins it and creates another.
    g_writerThreadStarted = 0;
  }
  return 0;
}

void WriterDownload::ReplyLoop() {
  std::shared_ptr<zk::RawHidDevice> link;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread's own reference keeps the device alive and lets Read run without the mutex.
    link = link_;
  }
  std::array<std::uint8_t, kReplyBufferSize> reply{};
  for (;;) {
    {
      // The lock covers just this block; held across the read, it would block Start and Cancel for
      // up to 100 ms at a time.
      std::unique_lock<std::mutex> lock(mutex_);
      // In ISP mode nothing is read; the check sleeps between its looks at the stop flag.
      while (ispMode_ && !quit_ && !g_writerDownloadStop) {
        modeChanged_.wait_for(lock, std::chrono::milliseconds(kIspModeRecheckMs));
      }
      if (quit_) break;
    }
    if (g_writerDownloadStop) {
      EndTransferIfRunning(kTextDownloadNotCompleted);
      // Cleared before the stop flag on purpose. In the reverse order there would be a moment when
      // neither flag told Start that this thread is ending, and Start would keep it.
      g_writerThreadStarted = 0;
      g_writerDownloadStop = 0;
      return;
    }
    reply.fill(0);
    const int n = link->Read(reply.data(), reply.size(), kReplyReadMs);
    if (n < 0) {
      DebugPrintf("writer download: read failed, reply thread ends\n");
      EndTransferIfRunning(kTextDownloadNotCompleted);
      g_writerThreadStarted = 0;
      return;
    }
    // No report within the timeout: go round again, so the quit, stop and ISP flags are looked at.
    if (n == 0) continue;
    HandleReply(reply.data(), static_cast<std::size_t>(n));
  }
  g_writerThreadStarted = 0;
}

// Takes mutex_ itself, so it must not be called with the lock held. The active_ test keeps a
// finished or cancelled download from being reported as not completed.
void WriterDownload::EndTransferIfRunning(unsigned textId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_) return;
  active_ = false;
  SetState(WRITER_IDLE);
  LogText(textId, true);
  view_.DownloadEnded();
}

void WriterDownload::HandleReply(const std::uint8_t* data, std::size_t length) {
  // Bytes 1-64 are looked at (deciphered first); what a short report leaves out counts as 0.
  std::array<std::uint8_t, kFrameSize> reply{};
  for (std::size_t i = 0; i < reply.size() && i < length; ++i) reply[i] = data[i];
  std::lock_guard<std::mutex> lock(mutex_);
  if (encrypted_) TeaDecrypt(reply.data() + 1, kFrameSize - 1, kToolTeaKey);
  const std::uint8_t code = reply[kCommand];
  // Until Start has written its start frame (the Download button sets the state first), an answer belongs to
  // no download of ours: a late reply then must not be taken for the start frame's.
  if ((!inputs_ || !active_) && g_writerDownloadState != WRITER_IDLE) return;
  auto log = [this](unsigned id) { LogText(id); };
  // A reply whose code does not fit the state is dropped and the state stays. The frame goes out
  // before the state changes, but mutex_ is held throughout, so no reply is handled in between.
  switch (g_writerDownloadState.load()) {
    case WRITER_START_SENT:
      if (code != kReplyStarted && code != kReplyAck) return;
      log(kTextUpgradeBegins);
      if (inputs_->typeIndex == kWriterNoParamsKeyA || inputs_->typeIndex == kWriterNoParamsKeyB) {
        log(kTextGetFlashId);
        SendGetFlashId();
        SetState(WRITER_FLASH_ID_REQUESTED);
        return;
      }
      SendParameters();
      log(kTextSendModel);
      SetState(WRITER_PARAMETERS_SENT);
      return;
    case WRITER_PARAMETERS_SENT:
      if ((code != kReplyParamsB && code != kReplyParamsA) || (reply[2] != 1 && reply[3] != 1)) return;
      log(kTextGetFlashId);
      SendGetFlashId();
      SetState(WRITER_FLASH_ID_REQUESTED);
      return;
    case WRITER_FLASH_ID_REQUESTED:
      if (code != kReplyFlashId) return;
      log(kTextSetLength);
      SendLength();
      SetState(WRITER_LENGTH_SENT);
      return;
    case WRITER_LENGTH_SENT:
      if (code != kReplyLength) return;
      log(kTextDataSending);
      SendDataPacket();
      SetState(WRITER_SENDING_DATA);
      // A transfer of one packet or less is done with its first frame.
      if (g_writerDataDone) {
        log(kTextDataDone);
        g_writerDataDone = 0;
        SetState(WRITER_DATA_DONE);
      }
      return;
    case WRITER_SENDING_DATA:
      // One acknowledgement releases one packet. With 150 bytes, packet 0 follows the length
      // reply, packet 1 the first acknowledgement and the last 30 bytes the second; the third is
      // taken in WRITER_DATA_DONE and asks for the check code.
      if (code != kReplyAck) return;
      SendDataPacket();
      if (g_writerDataDone) {
        log(kTextDataDone);
        g_writerDataDone = 0;
        SetState(WRITER_DATA_DONE);
      }
      return;
    case WRITER_DATA_DONE:
      if (code != kReplyAck) return;
      log(kTextGetCheckCode);
      SendGetCheckCode();
      SetState(WRITER_CHECK_CODE_REQUESTED);
      return;
    case WRITER_CHECK_CODE_REQUESTED:
      if (code != kReplyCheckCode) return;
      // The finish frame is sent only once the Writer's check code equals the checksum announced
      // in the length frame.
      if (LoadBe32(&reply[kReplyCheckCodeAt]) != inputs_->totalChecksum) {
        DebugPrintf("writer download: check code %08X, expected %08X\n", LoadBe32(&reply[kReplyCheckCodeAt]),
                    inputs_->totalChecksum);
        return;
      }
      log(kTextVerified);
      SendFinish();
      SetState(WRITER_FINISH_SENT);
      return;
    case WRITER_FINISH_SENT:
      if (code != kReplyFinished) return;
      SetState(WRITER_IDLE);
      active_ = false;
      LogText(kTextProgrammingSuccessful);
      view_.DownloadEnded();
      return;
    case WRITER_IDLE: {
      if (code != kReplyStatus) return;
      bool red = false;
      const unsigned text = StatusReportText(reply[2], red);
      // Tested before text because StatusReportText gives 0 for this code as well as for unknown
      // ones, which log nothing.
      if (reply[2] == kStatusSyncStart) {
        view_.ClearLog();
        view_.Log(LoadStdString(kTextWriterChip1Sync), false);
        view_.Log(LoadStdString(kTextWriterChip2Sync), false);
      } else if (text != 0) {
        view_.Log(LoadStdString(text), red);
      }
      return;
    }
    default:
      return;
  }
}

unsigned WriterDownload::StatusReportText(std::uint8_t code, bool& red) {
  // Assigned on every call, so an unknown code also leaves red defined, as false.
  red = code == 0x10 || code == 0x20;
  switch (code) {
    case 0x10: return kTextWriterChip1Error;
    case 0x11: return kTextWriterChip1Write;
    case 0x14: return kTextWriterChip1Erase;
    case 0x12: return kTextWriterChip1Osc;
    case 0x13: return kTextWriterChip1Done;
    case 0x20: return kTextWriterChip2Error;
    case 0x21: return kTextWriterChip2Write;
    case 0x24: return kTextWriterChip2Erase;
    case 0x22: return kTextWriterChip2Osc;
    case 0x23: return kTextWriterChip2Done;
    default: return 0;
  }
}

// --- senders (reply thread, mutex_ held) ---------------------------------------------------------------------

void WriterDownload::Send(WriterFrame frame) {
  g_writerFrame = frame;
  WriterFrame wire = frame;
  if (encrypted_) TeaEncrypt(wire.data() + 1, kFrameSize - 1, kToolTeaKey);
  if (link_) link_->Write(wire.data(), wire.size());
}

void WriterDownload::SendParameters() { Send(WriterDownloadFrames::Parameters(*inputs_)); }
void WriterDownload::SendGetFlashId() { Send(WriterDownloadFrames::GetFlashId()); }
void WriterDownload::SendGetCheckCode() { Send(WriterDownloadFrames::GetCheckCode()); }
void WriterDownload::SendFinish() { Send(WriterDownloadFrames::Finish(*inputs_)); }

void WriterDownload::SendLength() {
  Send(WriterDownloadFrames::Length(*inputs_));
  const std::uint32_t size = inputs_->transferSize;
  // 150 bytes give 2 full packets and flag 0, 120 bytes give 2 and flag 1. g_writerPacketIndex is
  // not reset here: it must be 0 before the download starts, or the data would begin in mid-image.
  g_writerPacketCount = size / kPacketData;
  g_writerLastPacketFull = size % kPacketData == 0 ? 1 : 0;
  view_.SetProgressRange(static_cast<int>(g_writerPacketCount.load()));
}

void WriterDownload::SendDataPacket() {
  const std::uint32_t size = inputs_->transferSize;
  const std::uint32_t index = g_writerPacketIndex;
  if (index < g_writerPacketCount) {
    Send(WriterDownloadFrames::Data(*inputs_, index, kPacketData));
    g_writerPacketIndex = index + 1;
    // With an exact multiple of 60 the last full packet also ends the data: for 120 bytes, index 1
    // sets the flag, so no empty packet follows.
    if (size % kPacketData == 0 && index + 1 >= g_writerPacketCount) g_writerDataDone = 1;
  } else {
    // The short last packet does not advance the index, so the progress position stays at the
    // packet count, the end of the range. For a size of 0 no frame is sent and just the flag is
    // set.
    const std::size_t rest = size % kPacketData;
    if (rest > 0) Send(WriterDownloadFrames::Data(*inputs_, index, rest));
    g_writerDataDone = 1;
  }
  view_.SetProgressPos(static_cast<int>(g_writerPacketIndex.load()));
}

void WriterDownload::SetState(std::uint8_t state) {
  // The exchange returns the old value in the same atomic step, so the trace is right even if
  // another thread sets the state without mutex_.
  const std::uint8_t old = g_writerDownloadState.exchange(state);
  if (old != state) DebugPrintf("writer download: state %u -> %u\n", unsigned(old), unsigned(state));
}

// The arrow marks the download's own steps; status reports go to view_.Log directly and appear
// without it.
void WriterDownload::LogText(unsigned textId, bool red) { view_.Log("--> " + LoadStdString(textId), red); }
