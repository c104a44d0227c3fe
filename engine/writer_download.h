#pragma once
// The download of the loaded program and the Writer settings into the Writer (the offline programmer, USB
// f5e7:0123) over its raw HID reports.
//
// Every report to the Writer is 65 bytes: byte 0 the report id 0, byte 1 the command (for data frames the count
// of bytes that follow), bytes 2-63 its data, byte 64 the sum of bytes 1-63 modulo 256. With an encrypted program
// loaded, bytes 1-64 of every frame but the start frame are enciphered (big-endian TEA, kToolTeaKey) after the sum
// is set, and bytes 1-64 of every reply are deciphered before they are looked at. Numbers are big-endian.
//
// Start runs on the UI thread and writes the start frame; a reply thread (created by the first download, then
// kept: it logs the Writer's status reports between downloads) reads the answers and sends every later frame.
// The thread reaches the windows only through WriterDownloadView. A download works on a copy of the main
// dialog's state taken when it starts (WriterDownloadInputs), so a later load never changes what it sends.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_raw_device.h"
#include "engine/program_file_header.h"
#include "platform/clock.h"

namespace writer_frame {
inline constexpr std::size_t kFrameSize = 65;
inline constexpr std::size_t kReportId = 0;
inline constexpr std::size_t kCommand = 1;
inline constexpr std::size_t kSub = 2;
inline constexpr std::size_t kSum = 64;
inline constexpr std::size_t kReplyBufferSize = 300;  // input reports are never read past it
inline constexpr std::size_t kPacketData = 60;        // image bytes in one data frame

// Commands (byte 1) and their sub-commands (byte 2).
inline constexpr std::uint8_t kCmdControl = 0x81;
inline constexpr std::uint8_t kSubStartPlain = 1;
inline constexpr std::uint8_t kSubStartEncrypted = 0;
inline constexpr std::uint8_t kSubGetFlashId = 3;
inline constexpr std::uint8_t kSubGetCheckCode = 4;
inline constexpr std::uint8_t kCmdParameters = 0xBB;
inline constexpr std::uint8_t kSubParameters = 9;
inline constexpr std::uint8_t kCmdLength16 = 0x8D;  // 16-bit fields
inline constexpr std::uint8_t kCmdLength32 = 0x91;  // 32-bit fields: type codes 0x500 and 0x800
inline constexpr std::uint8_t kSubLength = 5;
inline constexpr std::uint8_t kCmdFinish = 0x9F;
inline constexpr std::uint8_t kSubFinish = 8;
inline constexpr std::uint8_t kDataFullCount = kPacketData + 2;  // byte 1 of a full data frame

// Parameters frame fields.
inline constexpr std::size_t kParamModelHigh = 3;
inline constexpr std::size_t kParamModelLow = 4;
inline constexpr std::size_t kParamChipName = 5;
inline constexpr std::size_t kParamChipNameSize = 15;  // padded with blanks
inline constexpr std::size_t kParamLimitMode = 20;     // 0 off, 1 on (plain program), 2 on (encrypted)
inline constexpr std::size_t kParamWriteNumMax = 21;
inline constexpr std::size_t kParamRolling = 25;       // 1 on
inline constexpr std::size_t kParamRollingStart = 26;
inline constexpr std::size_t kParamWriterId = 30;      // 2 on
inline constexpr std::size_t kParamWriterIdNum = 31;
inline constexpr std::size_t kParamEncrypted = 35;     // 2 for an encrypted program
inline constexpr std::size_t kParamFileId = 36;        // encrypt_file_id, or totalChecksum for a plain program
inline constexpr std::size_t kParamKeyOn = 40;         // 1 on
inline constexpr std::size_t kParamKey = 41;           // 16 bytes

// Data frame fields.
inline constexpr std::size_t kDataPacketHigh = 2;
inline constexpr std::size_t kDataPacketLow = 3;
inline constexpr std::size_t kDataBytes = 4;
// Finish frame: the parameter block from byte 3.
inline constexpr std::size_t kFinishBlock = 3;

// Replies: byte 1 the code, bytes 2 onward the data.
inline constexpr std::uint8_t kReplyStatus = 0x00;     // a status report of the Writer's sockets (byte 2)
inline constexpr std::uint8_t kReplyAck = 0x80;
inline constexpr std::uint8_t kReplyStarted = 0x81;
inline constexpr std::uint8_t kReplyFlashId = 0x83;
inline constexpr std::uint8_t kReplyCheckCode = 0x84;  // bytes 3-6: the Writer's check code
inline constexpr std::uint8_t kReplyLength = 0x85;
inline constexpr std::uint8_t kReplyFinished = 0x88;
inline constexpr std::uint8_t kReplyParamsA = 0x89;
inline constexpr std::uint8_t kReplyParamsB = 0x8A;
inline constexpr std::size_t kReplyCheckCodeAt = 3;
}  // namespace writer_frame

using WriterFrame = std::array<std::uint8_t, writer_frame::kFrameSize>;

// g_writerDownloadState values.
enum WriterDownloadState : std::uint8_t {
  WRITER_IDLE = 0,
  WRITER_START_SENT = 1,
  WRITER_FLASH_ID_REQUESTED = 2,
  WRITER_LENGTH_SENT = 3,
  WRITER_SENDING_DATA = 4,
  WRITER_DATA_DONE = 5,
  WRITER_CHECK_CODE_REQUESTED = 6,
  WRITER_FINISH_SENT = 7,
  WRITER_PARAMETERS_SENT = 8,
};

// Program-wide state of the download (g_writerDownloadStop is in device/hid_presence.h). Written by the
// download's own code; the panel sets the state to WRITER_START_SENT and clears the packet numbers before Start.
extern std::atomic<std::uint8_t> g_writerDownloadState;
extern std::atomic<std::uint8_t> g_writerThreadStarted;
extern std::atomic<std::uint32_t> g_writerPacketIndex;     // number of the next full packet
extern std::atomic<std::uint32_t> g_writerPacketCount;     // number of full packets
extern std::atomic<std::uint32_t> g_writerLastPacketFull;  // the transfer size is a multiple of 60
extern std::atomic<std::uint8_t> g_writerDataDone;         // the last data packet has been sent
// The frame last built (before encipherment), for traces and tests.
extern WriterFrame g_writerFrame;

// Chip selection keys whose Writer takes no parameters frame: the flash id is asked at once.
inline constexpr std::uint16_t kWriterNoParamsKeyA = 0x2748;
inline constexpr std::uint16_t kWriterNoParamsKeyB = 0x2749;

// What one download sends, copied from the main dialog when it starts.
struct WriterDownloadInputs {
  std::vector<std::uint8_t> image;    // g_flashImage from offset 0, at least transferSize bytes
  std::uint16_t typeIndex = 0;        // MCU_type_index
  std::uint8_t modelHigh = 0;         // get_mcu_type_partameter mode 0
  std::uint8_t modelLow = 0;          // mode 1
  std::wstring chipName;              // g_currentMcuName
  std::uint32_t transferSize = 0;     // WriterTransferSize
  std::uint64_t payloadLength = 0;    // g_payloadLength
  std::uint32_t totalChecksum = 0;
  bool encrypted = false;             // m_bEncryptedFile
  WriterSettings writer;
  std::array<std::uint8_t, 30> paramBlock{};  // g_writerParamBlock
  std::uint32_t dateStamp = 0;        // DateStamp of the local time at the start
};

// Bytes sent: for type code 0x800 the file length (g_fileLength), for the others the capacity.
std::uint64_t WriterTransferSize(std::uint16_t typeIndex, std::uint64_t fileLength, std::uint64_t capacity);
// The 32-bit length frame (0x91) serves type codes 0x500 and 0x800.
bool WriterUsesLongLength(std::uint16_t typeIndex);

namespace WriterDownloadFrames {
// Sets byte 64 to the sum of bytes 1-63; enciphers bytes 1-64 when encrypted.
void Seal(WriterFrame& frame, bool encrypted);
// The plain frames (sum set, not enciphered).
WriterFrame Start(bool encrypted);
WriterFrame GetFlashId();
WriterFrame GetCheckCode();
WriterFrame Parameters(const WriterDownloadInputs& in);
WriterFrame Length(const WriterDownloadInputs& in);
// Packet number, with count image bytes (1 to 60) from image + 60 * number.
WriterFrame Data(const WriterDownloadInputs& in, std::uint32_t number, std::size_t count);
WriterFrame Finish(const WriterDownloadInputs& in);
}  // namespace WriterDownloadFrames

// The windows as the reply thread sees them. Every call comes from the reply thread; implementations post to
// the UI thread and never wait for it.
class WriterDownloadView {
 public:
  virtual ~WriterDownloadView() = default;
  // One log line (UTF-8) with its colour.
  virtual void Log(const std::string& line, bool red) = 0;
  virtual void ClearLog() = 0;
  // The main progress bar: range 0 to max, position 0, step 1.
  virtual void SetProgressRange(int max) = 0;
  virtual void SetProgressPos(int pos) = 0;
  // The download has ended (finished, stopped or failed): Download enabled, Cancel disabled.
  virtual void DownloadEnded() = 0;
};

class WriterDownload {
 public:
  explicit WriterDownload(WriterDownloadView& view, platform::Clock& clock = platform::RealClock());
  ~WriterDownload();  // ends and joins the reply thread
  WriterDownload(const WriterDownload&) = delete;
  WriterDownload& operator=(const WriterDownload&) = delete;

  // Result of Start: errorCode is the system's (errno) when the start frame could not be written.
  struct StartResult {
    bool ok = false;
    int errorCode = 0;
  };
  // UI thread, with g_writerDownloadState = WRITER_START_SENT: waits 100 ms, writes the start frame on link (the
  // Writer the search found; anything else fails) and, unless it runs on this link already, starts the reply
  // thread. On failure the state goes back to idle.
  StartResult Start(WriterDownloadInputs inputs, std::shared_ptr<zk::RawHidDevice> link);
  // The panel's Cancel: back to idle; the reply thread keeps running and reads later replies as status reports.
  void Cancel();
  // The main window's mode: while it is ISP mode the reply thread does not read.
  void SetIspMode(bool isp);
  bool ThreadRunning() const { return g_writerThreadStarted.load() != 0; }
  // Waits until the reply thread has ended (after a stop or a failed read).
  void JoinThread();

  // The reply thread's entry: -1 for a null download, else runs ReplyLoop and returns 0.
  static int ThreadProc(WriterDownload* self);
  // The text id of the log line of status report byte 2 (0 for an unknown code and for 0x30, which empties
  // the log and writes two lines); red for the two error reports.
  static unsigned StatusReportText(std::uint8_t code, bool& red);

  // Date stamp of a local time: yy * 1000000 + mm * 10000 + dd * 100 + hh.
  static std::uint32_t DateStamp(int year, int month, int day, int hour);
  static std::uint32_t DateStampNow();

 private:
  void ReplyLoop();
  // One reply (byte 0 the report id) acted on by the state.
  void HandleReply(const std::uint8_t* reply, std::size_t length);
  // Frame senders of the reply thread, mutex_ held: they build, seal and write (the write's result is not
  // looked at).
  void SendParameters();
  void SendGetFlashId();
  void SendLength();
  void SendDataPacket();
  void SendGetCheckCode();
  void SendFinish();
  void Send(WriterFrame frame);
  void LogText(unsigned textId, bool red = false);
  void EndTransferIfRunning(unsigned textId);   // a thread that ends mid-download reports it
  void SetState(std::uint8_t state);

  WriterDownloadView& view_;
  platform::Clock& clock_;
  std::mutex mutex_;                  // the state machine and what it sends
  std::condition_variable modeChanged_;
  bool ispMode_ = false;              // under mutex_
  bool quit_ = false;                 // under mutex_: the destructor ends the thread
  std::shared_ptr<const WriterDownloadInputs> inputs_;  // the current download's; under mutex_
  bool encrypted_ = false;            // what the last start frame told the Writer; under mutex_
  bool active_ = false;               // a download runs (start frame written, not yet ended); under mutex_
  std::shared_ptr<zk::RawHidDevice> link_;  // the reply thread's link; under mutex_
  std::thread thread_;
};
