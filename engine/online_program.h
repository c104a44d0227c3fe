#pragma once
// Online program and verify through the USB programmer: the two runs, their image, and the worker and cancel
// threads. A run works on a copy of the main dialog's state taken on the UI thread when it starts
// (OnlineRunInputs) and reaches the windows only through OnlineRunHost, whose implementation posts to the UI
// thread. The UI thread never waits for a run: Cancel clears the run flag and a thread of its own waits.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/version_number.h"
#include "device/zemrik_tool.h"
#include "engine/mcu.h"
#include "platform/clock.h"

// Programmer screen states (ID_ScreenStatus sub-command 2).
inline constexpr std::uint8_t kScreenCancelled = 0;
inline constexpr std::uint8_t kScreenProgramStart = 1;
inline constexpr std::uint8_t kScreenConnectFailed = 2;
inline constexpr std::uint8_t kScreenWriting = 4;
inline constexpr std::uint8_t kScreenProgramDone = 5;
inline constexpr std::uint8_t kScreenProgramFailed = 6;
inline constexpr std::uint8_t kScreenVerifying = 7;
inline constexpr std::uint8_t kScreenVerifyEqual = 8;
inline constexpr std::uint8_t kScreenVerifyDiffers = 9;
// Screen modes (zk::ZEMRIKToolBase::SetScreenMode).
inline constexpr std::uint8_t kScreenModeProgram = 1;
inline constexpr std::uint8_t kScreenModeVerify = 4;
// The erase unit when the programmer reports none.
inline constexpr std::uint16_t kDefaultEraseUnit = 64;

// The main dialog's state one run reads, copied on the UI thread by the starter.
struct OnlineRunInputs {
  McuPtr chip;                            // chip of MCU_type_index in the main list; empty when none
  std::uint16_t typeIndex = 0;            // MCU_type_index
  std::vector<std::uint8_t> flashImage;   // g_flashImage (kept enciphered after a .zkb load)
  std::uint64_t maxFileLength = 0;        // m_MaxFileLength: chip capacity in bytes
  std::uint64_t programLength = 0;        // m_nProgramLength: 0 = nothing loaded
  std::uint64_t payloadLength = 0;        // g_payloadLength
  std::uint32_t checksum = 0;             // m_nChecksum
  bool zkbFile = false;                   // m_bZkbFile
  bool zkpFile = false;                   // m_bZkpFile
  std::uint32_t encrypt_file_id = 0;
  int write_limit_num_enable = 0;
  std::uint32_t write_num_max = 0;
  int writer_ID_limit_enable = 0;
  std::uint32_t write_id_num = 0;
  bool flashAllErase = false;             // flash_all_erase_en ("Erase Chip")
};

// The windows as a run sees them. Every call comes from the worker thread; implementations post to the UI
// thread and never wait for it.
class OnlineRunHost {
 public:
  virtual ~OnlineRunHost() = default;
  // One log line (UTF-8) with its colour, as one step.
  virtual void Log(const std::string& line, bool red) = 0;
  virtual void EnterBusyUi() = 0;
  virtual void RestoreIdleUi() = 0;
  // The main progress bar, 0 to 100.
  virtual void SetMainProgressPos(int pos) = 0;
  // The panel's power button after the target was switched off: icon 148, string 138.
  virtual void ShowTargetPowerOff() = 0;
  // Box 322 (caption 102, warning icon) on the UI thread.
  virtual void ShowVersionTooLow() = 0;
  // GetFirstZemrikTool.
  virtual std::shared_ptr<zk::ZEMRIKTool> GetFirstZemrikTool() { return zk::FindFirstZemrikTool(); }
  // Tick count of the elapsed-time lines.
  virtual platform::Clock& Clock() { return platform::RealClock(); }
};

// The first m_MaxFileLength bytes of the image (fewer when the image is shorter); an encrypted program file's
// image deciphered with the tool key (whole 8-byte blocks; a shorter tail stays).
std::vector<std::uint8_t> BuildProgramImage(const std::vector<std::uint8_t>& flashImage,
                                            std::uint64_t maxFileLength, bool zkbFile);
std::vector<std::uint8_t> BuildProgramImage(const OnlineRunInputs& in);

// Family-id byte 0 << 24 | family-id byte 1 << 16 | model.
std::uint32_t ChipCodeOf(const MCU& chip);

// Erase unit and erase mode from the Connect reply: mode 0 when unitSizeMode0 is set, else mode 1 when
// unitSizeMode1 is set, else 64 bytes in mode 0.
struct EraseUnit {
  std::uint16_t size;
  std::uint8_t mode;
};
EraseUnit EraseUnitOf(const zk::ZEMRIKTool& tool);

// The version text is at least kUsbProgramMinVersion; a text that does not parse is lower.
bool UsbProgramVersionAccepted(const std::string& versionText);

// A serial number that is a decimal number of at most 32 bits (no sign, no blanks), else false.
bool ParseWriterId(const std::string& text, std::uint32_t& value);

// One program run and one verify run (ProgramOverUsb / VerifyOverUsb). running is the panel's run flag,
// tested before every unit. Both return 0 and never throw.
int ProgramOverUsb(const OnlineRunInputs& in, const std::atomic<bool>& running, OnlineRunHost& host);
int VerifyOverUsb(const OnlineRunInputs& in, const std::atomic<bool>& running, OnlineRunHost& host);

// The cancel state of the online runs: the run flag and the running worker, with the threads behind them.
class UsbRunControl {
 public:
  UsbRunControl() = default;
  UsbRunControl(const UsbRunControl&) = delete;
  UsbRunControl& operator=(const UsbRunControl&) = delete;
  // Waits for every thread (the windows a worker uses must outlive it).
  ~UsbRunControl();

  // Set by the starters before the worker starts; cleared only by Cancel.
  std::atomic<bool> m_bUsbRunning{false};

  // Sets the run flag and starts body on a worker thread. False (nothing started) while the previous
  // worker still runs: two runs on one programmer would mix their requests.
  bool Start(std::function<void()> body);
  // CancelUsbThreadProc on a thread of its own: clears the flag and waits for the worker's end, then forgets
  // it. Returns at once.
  void Cancel();
  bool WorkerRunning() const;
  // Waits until no worker and no cancel thread runs (tests and shutdown).
  void WaitIdle();

 private:
  struct Job {
    std::thread thread;
    bool ended = false;  // under mutex_
  };
  void Reap();  // joins the threads that have ended; mutex_ held
  std::shared_ptr<Job> Launch(std::function<void()> body);  // mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Job> m_pUsbWorker;  // the running worker, until it ended and was forgotten
  std::vector<std::shared_ptr<Job>> jobs_;
};

// The thread UI language of a worker: profile value General/LangID, 2052 by default.
void SetWorkerUiLanguage();
