#pragma once
// The UART ISP engine: starters (program, write model, verify, read), the timers that pace the handshake,
// the baud switch and the downloader link of family 0x800, the receive state machine on g_ispState, the
// stops, the read-back compare and Save. It runs on the UI thread, driven by received bytes (OnCommRxChar),
// its timers and the buttons, and reaches the main dialog only through IspHost: a run reads the record of its
// inputs taken when it starts (IspRunInputs), and a starter that refuses returns its boxes (IspNotices) for the
// dialog to show. Program-wide state is in engine/isp_state.h.
//
// The code follows the protocols: isp_engine.cpp the core (the serial port, sends, endings, starters, timers,
// the receive dispatcher, the handshake, program, erase and write), isp_engine_box.cpp the programmer box,
// isp_engine_downloader.cpp the family-0x800 downloader, isp_engine_read.cpp the read and the read-back compare
// and Save; isp_engine_detail.h what they share.
//
// Every send goes through SerialSendRaw. When a pending port failure makes it stop the run, the frame is
// dropped and the caller sees false: nothing after it moves the state of an ended run.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "device/serial_port.h"
#include "engine/flash_image.h"
#include "engine/isp_frames.h"
#include "engine/isp_state.h"
#include "engine/program_file_header.h"
#include "engine/program_file_loader.h"
#include "platform/clock.h"

// Where a received byte goes when it is not the engine's (touch link over serial, serial assistant).
enum class RxRoute {
  kEngine,   // not taken: the programmer-box query or the state machine gets it
  kConsume,  // taken; the collected reply starts again
  kKeep,     // taken; the bytes stay collected
};

// Boxes a starter refused with, in order, for its caller to show (ShowLoadNotices): nothing is shown by the
// engine itself.
using IspNotices = std::vector<LoadNotice>;

// The main dialog's state a run reads, copied from the host when a starter (or a port entry point) begins.
// A run works on its copy; what it changes and the dialog must see (the baud of the switch) is written back.
struct IspRunInputs {
  int portNumber = 0;              // m_nPort
  int portCount = 0;               // m_nPortCount
  bool portConfigured = false;     // m_bPortConfigured
  char parity = 'N';               // m_cParity
  int dataBits = 8;                // m_nDataBits
  int stopBits = 1;                // m_nStopBits
  bool calibrateRc = false;        // m_bCalibrateRc
  int baud = 0;                    // m_nBaud
  int baudSel = 0;                 // m_nBaudSel
  int upgradeBaudSel = 0;          // m_nUpgradeBaudSel
  std::uint16_t typeIndex = 0;     // MCU_type_index
  std::wstring filePath;           // m_strFilePath
  std::array<std::uint8_t, 17> mcuKey{};  // m_mcuKey
  FlashImageMembers image;
  WriterSettings writer;
};

// The main dialog as the engine sees it. UI thread only.
class IspHost {
 public:
  virtual ~IspHost() = default;

  // --- the main dialog's serial port (CSerialPort) ---
  // CSerialPort::OpenPort with the dialog as owner and its event mask.
  virtual bool OpenPortRaw(unsigned port, unsigned baud, char parity, unsigned dataBits, unsigned stopBits) = 0;
  virtual void ClosePortRaw() = 0;
  // CSerialPort::AbortPort: the close after an aborted run, whose drain of queued output is cut short.
  virtual void AbortPortRaw() { ClosePortRaw(); }
  // CSerialPort::SendBytes: on a closed port it shows its box and sets g_serialError; false then.
  virtual bool SendRaw(const std::uint8_t* bytes, std::size_t count) = 0;

  // --- the run's inputs, and the members that change while it runs ---
  virtual IspRunInputs RunInputs() const = 0;
  virtual void SetBaud(int baud, int baudSel) = 0;  // m_nBaud, m_nBaudSel after a switch of speed
  virtual void SetUpgradeBaudSel(int sel) = 0;      // m_nUpgradeBaudSel
  virtual bool PortOpenFlag() const = 0;            // m_bPortOpen
  virtual void SetPortOpenFlag(bool open) = 0;
  virtual bool Receiving() const = 0;               // m_bReceiving
  virtual void SetReceiving(bool on) = 0;
  virtual std::uint8_t ToolQuery() const = 0;       // m_byToolQuery
  virtual void SetToolQuery(std::uint8_t q) = 0;
  virtual void SetToolVersion(int version) = 0;         // m_nToolVersion
  virtual void SetToolSerial(std::uint32_t serial) = 0;  // m_nToolSerial

  // --- boxes and the save dialog ---
  // Boxes of a step no caller waits for (the reopen at the new speed, on a timer tick).
  virtual void ShowNotices(const IspNotices& notices) = 0;
  // The save dialog for the read-back data (a .bin file), fileName proposed; nullopt when cancelled.
  virtual std::optional<std::wstring> ChooseReadBackFile(const std::wstring& fileName) = 0;

  // --- program file ---
  // CFlashdeskDlg::LoadProgramFile of the chosen path; shows its own messages. Fills g_flashImage and the image
  // members (the inputs are taken again after it).
  virtual bool LoadProgramFile(const std::wstring& path) = 0;
  // Cancel: the program image becomes empty.
  virtual void ReleaseProgramImage() = 0;

  // --- views ---
  virtual void LogLine(const std::string& text, bool red) = 0;  // CFlashdeskDlg::LogPrintf, UTF-8
  virtual void ClearLog() = 0;
  virtual void EnterBusyUi() = 0;
  virtual void RestoreIdleUi() = 0;
  virtual void SetProgressRange(int lo, int hi) = 0;  // progress bar 1011
  virtual void SetProgressPos(int pos) = 0;
  virtual void SetProgressStep(int step) = 0;
  virtual void StepProgress() = 0;
  virtual void ClearHiddenEdit() = 0;   // the string of edit 1012 emptied
  virtual void UpdateControls() = 0;    // members written to the controls
  // The read page's hex view shows length bytes of data.
  virtual void ShowReadBack(const std::uint8_t* data, std::size_t length) = 0;
  virtual void SetStaticText(int id, const std::wstring& text) = 0;  // 1026 checksum, 1031 size
  virtual void ShowBufferPage(int page) = 0;   // selects the page of tab 1023 and shows it
  virtual void EnableControl(int id, bool enable) = 0;  // 1005 Save, 1008 Verify
  // Texts of the programmer firmware-update dialog (statics 1078 version, 1080 serial number).
  virtual void ShowToolQueryText(int staticId, const std::wstring& text) = 0;

  // --- other users of received bytes, asked first for each byte (buffer holds count bytes) ---
  virtual RxRoute RouteRxByte(std::uint8_t* buffer, std::uint32_t count) { return RxRoute::kEngine; }
};

class IspEngine {
 public:
  IspEngine(IspHost& host, platform::TimerHost& timers, platform::Clock& clock);
  ~IspEngine();
  IspEngine(const IspEngine&) = delete;
  IspEngine& operator=(const IspEngine&) = delete;

  // The inputs of the run (IspRunInputs), taken from the host by every starter and, while no run is active,
  // by the port and compare entry points. A caller that puts the engine into a run without a starter (fuzzing)
  // takes them first.
  void TakeRunInputs();
  const IspRunInputs& RunInputs() const { return in_; }

  // --- starters: each returns the boxes it refused with (empty when the run started) ---
  IspNotices OnBnClickedButtonProgram();
  IspNotices StartWriteModel();
  IspNotices StartIspVerify();
  IspNotices OnBnClickedButtonRead();
  void BeginIspSession();

  // --- stops ---
  void OnBnClickedButtonCancel();
  void StopIspOnPortError();
  void OnStopOperation();  // WM_STOP_OPERATION
  // A failure the port reported on its own (hang-up, failed write): a running run stops now instead of at
  // its next send, which may never come while it waits for a reply.
  void OnSerialFailure(SerialFailure what);
  // A switch to another mode while a run is active: the run ends at once ("Stop upgrading!" in red, receiving
  // off, the engine's timers killed), an open port is aborted (short drain) and the UI goes idle. Nothing while
  // idle.
  void StopForModeSwitch();
  // A serial device went away while a run is active: the run ends the same way; the port and the UI are left to
  // the caller. Nothing while idle.
  void StopForDeviceRemoval();

  // --- bytes and timers ---
  void OnCommRxChar(std::uint8_t byte, unsigned port);  // WM_SERIAL_RX_BYTE
  void OnRxByte(std::uint8_t byte);
  void OnTimer(unsigned id);

  // --- other buttons ---
  IspNotices OnBnClickedButtonVerify();  // the read-back compare; its refusals as the starters'
  void OnBnClickedButtonSave();
  void OnBnClickedButtonErase();

  // --- serial port of the main dialog ---
  // False when the port is not open afterwards; the box of a failed open goes to notices.
  bool OpenSerialPort(IspNotices& notices);
  bool CloseSerialPort();
  // The close after a run was stopped: queued output gets a short drain only (the UI thread never waits long).
  void AbortSerialPort();
  IspNotices SetSerialPortOpen(bool open);
  bool ReopenPortAtNewBaud();

  // --- send primitive and frame builders; false: the run was stopped and the frame dropped ---
  bool SerialSendRaw(const std::uint8_t* bytes, std::size_t count);
  bool SendFrame(const IspFrame& frame);
  bool SendIspCommand(std::uint8_t cmd);
  bool SendIspFrame(std::uint8_t cmd, const std::uint8_t* payload, std::size_t n);
  bool SendSyncProbe();
  bool SendBaudSelect(std::uint8_t flag);
  bool SendWriteBlock(std::span<const std::uint8_t> image, int index, int total);
  bool SendReadBlock(int index, int total);
  bool SendReadBlock128(std::uint8_t a2, std::uint8_t a1, std::uint8_t a0);
  bool SendWriteBlock512(int index);
  bool SendReadBlock512(int index);
  bool SendErasePage(unsigned page);
  bool SendRegionErase();
  bool SendXdataErase();
  bool SendReadEnable();
  bool StartLoaderDownload();
  bool StartFlashRead();
  bool StartRegionWrite();
  bool FinishIspOperation();
  bool EndIspOperation();

  // Main-dialog members that only the engine uses.
  int m_nBlockIndex = 0;
  int m_nBlockTotal = 0;
  std::uint64_t m_nReadLength = 0;
  std::uint32_t m_nReadChecksum = 0;

 private:
  // Chip and family of the current key.
  std::uint16_t Key() const;
  std::uint16_t Family() const;
  std::uint16_t FlashClass() const;
  bool HeaderFFChip() const;
  std::uint8_t RequestHeader() const;
  std::span<const std::uint8_t> LoaderImage() const;
  std::uint64_t Capacity() const;

  // The port of the run's inputs (OpenSerialPort without taking them again).
  bool OpenPort(IspNotices& notices);
  // A baud or upgrade-baud selection the run chose: in the inputs and written back to the dialog.
  void WriteBaud(int baud, int baudSel);
  void WriteUpgradeBaudSel(int sel);

  // Steps shared by the starters; false: nothing starts.
  bool PreparePort(int operation, bool headerFFRead, IspNotices& notices);
  void ResetRunViews();
  bool RefusePortNotSet(IspNotices& notices) const;
  bool RefuseSmallDownloaderProgram(IspNotices& notices);

  // Endings (the port closed, timers killed, idle UI).
  void KillIspTimers();
  void ClosePortForRun();
  void IspAbort();
  void QuietStop();
  void BoxEnd();
  void EndRun();
  // How a run ends. Every ending sets the state idle, stops receiving and kills the engine's timers; the
  // fields choose the rest, which happens in the order of the fields.
  struct RunEnding {
    bool progressFullFirst = false;  // the progress bar at 100 before anything else
    unsigned firstLineId = 0;        // a red log line before the stop (0: none)
    enum class Port {
      kKeep,                 // the port is left to the caller
      kClose,                // ClosePortForRun
      kAbort,                // aborted (short drain) whatever its flag says
      kAbortWhenListed,      // aborted when the port list is not empty
      kAbortWhenOpenListed,  // AbortSerialPort when the list is not empty and the port is open
    } port = Port::kClose;
    unsigned pauseAroundPortMs = 0;  // a pause before the port step and one after it
    bool restoreIdleUi = true;
    bool resetProgress = false;     // range 0-100, position 100, step 1
    unsigned lastLineId = 0;        // a red log line after the rest (0: none)
    bool clearCheckRequest = false; // g_checkRequested = 0
    bool clearPageErase = false;
    bool consume = false;           // the collected reply is dropped
    unsigned pauseMs = 0;           // then a pause (queued bytes and ticks run after it)
  };
  void EndIspRun(const RunEnding& ending);
  void Consume() { g_rxCount = 0; }
  bool RunActive() const { return g_ispState != ISP_IDLE; }

  // State handlers.
  void HandleToolQuery();
  void HandleSync();
  void HandleDownloaderLink();
  void HandleDownloaderSync();
  void HandleBaudSelect();
  void HandleBaudTest();
  void HandleSetup(std::uint8_t st);
  void HandleLoaderErase(std::uint8_t st);
  void HandleLoader(std::uint8_t st);
  void HandleErase(std::uint8_t st);
  void HandleWrite(std::uint8_t st);
  void HandleWriteDone();
  void HandleVerify();
  void HandleReadEnable();
  void HandleRead();
  void HandleReadFF();
  void HandleRunSram();
  void HandleBox(bool verify);
  void HandleChipInfo(bool init);
  void HandleDlErase();
  void HandleDlWrite();
  void HandleDlVerify();
  void HandleDlEnd();
  void HandleDlRead();
  bool StatusReply(std::uint8_t header, std::uint8_t* st) const;  // AA 03 80 ST X CHK at 6 bytes
  bool DlStatusReply(bool anyLength, std::uint8_t* st) const;     // AA 00 L 80 ST CHK at 6 bytes

  // Timers.
  void Arm(unsigned id, unsigned periodMs);
  void OnTimerTick(unsigned id);
  void OnDlLinkTick();
  void OnBaudSwitchTick();
  void OnBaudTestTick();

  // Blocking pause of the UI thread: bytes and ticks that fall due meanwhile are handled after the
  // handler that paused (each entry point holds a Scope).
  void Pause(unsigned ms);
  void RunDeferred();
  class Scope {
   public:
    explicit Scope(IspEngine& e);
    ~Scope();

   private:
    IspEngine& e_;
  };

  // Log lines: "--> " + string id, formatted string ids, fixed texts.
  void Log(const std::string& text, bool red = false);
  void LogId(unsigned id, bool red = false);
  std::string Str(unsigned id) const;
  double ElapsedSeconds() const;
  void ShowReadSummary();
  void EnsureReadBuffer(std::size_t size);

  IspHost& host_;
  platform::TimerHost& timers_;
  platform::Clock& clock_;
  IspRunInputs in_;

  unsigned pauseDepth_ = 0;
  unsigned handlerDepth_ = 0;
  std::deque<std::pair<std::uint8_t, unsigned>> deferredRx_;
  std::set<unsigned> deferredTicks_;
  bool runningDeferred_ = false;

  bool pageErasePending_ = false;  // a write error: the page erase's status comes before the block again
  bool dlVerifyMatched_ = false;   // the chip's sum matched in ISP_DL_VERIFY
};
