#pragma once
// The serial port of the UART bootloader client: one configuration only (8 data bits, even parity with
// parity checking, one stop bit), reads and writes made by the caller's thread directly on the port with
// deadlines, no buffering of its own, and one watch thread that only waits for line events.
//
// Deadlines: a read ends 20 ms after its last byte, or 20 + 5 ms per byte after it began, whichever comes
// first, so fewer bytes than asked may come back; a write ends after 300 ms. The watch thread is stopped
// cooperatively and joined; it is never killed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class CnComm {
 public:
  // Line events the watch thread waits for (the Win32 EV_* values).
  static constexpr std::uint32_t EV_RXCHAR = 0x0001;
  static constexpr std::uint32_t EV_RXFLAG = 0x0002;
  static constexpr std::uint32_t EV_TXEMPTY = 0x0004;
  static constexpr std::uint32_t EV_CTS = 0x0008;
  static constexpr std::uint32_t EV_DSR = 0x0010;
  static constexpr std::uint32_t EV_RLSD = 0x0020;
  static constexpr std::uint32_t EV_BREAK = 0x0040;
  static constexpr std::uint32_t EV_ERR = 0x0080;
  static constexpr std::uint32_t EV_RING = 0x0100;
  static constexpr std::uint32_t kWatchedEvents = 0x1FD;  // all of the above but EV_RXFLAG

  static constexpr int kMinPort = 1;
  static constexpr int kMaxPort = 1024;

  // Timeouts of the port, in milliseconds.
  struct Timeouts {
    unsigned readInterval = 20;
    unsigned readMultiplier = 5;
    unsigned readConstant = 20;
    unsigned writeMultiplier = 0;
    unsigned writeConstant = 300;
  };

  CnComm();
  // Closes an open port (500 ms), then releases the wake-up.
  virtual ~CnComm();
  CnComm(const CnComm&) = delete;
  CnComm& operator=(const CnComm&) = delete;

  // Port "COMn" of the port catalogue at baud, 8E1. A number outside 1..1024 gives false before any device
  // is touched; an open port is closed first; every failure closes what was opened and gives false.
  bool Open(int portNumber, unsigned baud);
  // Bytes read within the deadlines (0 when closed, for a count of 0, or when the read fails).
  std::size_t Read(void* buffer, std::size_t count);
  // Bytes written within the deadline (0 when closed, for a count of 0, or on failure).
  std::size_t Write(const void* buffer, std::size_t count);
  // Stops and joins the watch thread, discards both directions and closes the port. Nothing when closed.
  // The watch thread answers its wake-up at once, so timeoutMs only bounds a hook that is still running.
  virtual void Close(unsigned timeoutMs = 500);
  // Discards the bytes received and not yet read.
  void PurgeInput();

  bool IsOpen() const { return fd_ >= 0; }
  int PortNumber() const { return portNumber_; }
  const std::string& PortName() const { return portName_; }
  const Timeouts& GetTimeouts() const { return timeouts_; }
  // True while the watch thread runs.
  bool WatchRunning() const { return watchRunning_; }

 protected:
  virtual void Init();
  virtual void Destroy();
  virtual bool OpenHandle();
  virtual bool SetupPort();
  // Would post or send an event to a notification window or thread; this program sets none.
  virtual void Notify(unsigned message, std::uint32_t value, bool post);
  virtual void OnReceive();
  virtual void OnDSR();
  virtual void OnCTS();
  virtual void OnBreak();
  virtual void OnTxEmpty();
  virtual void OnError();
  virtual void OnRing();
  virtual void OnRLSD();
  virtual void OnRxFlag();
  virtual void HandleEvents(std::uint32_t events);
  virtual void WatchLoopOverlapped();

 private:
  // Reads and clears the line error counters; true when errors happened since the last call.
  bool ClearCommError();
  void CloseLocked();
  std::size_t InputQueued() const;
  bool StartWatch();
  void StopWatch();
  // Waits on the wake-up for ms; true when woken (the thread is to stop).
  bool WaitWake(int ms);

  int fd_ = -1;
  int portNumber_ = -1;
  std::string portName_;
  std::string devicePath_;
  unsigned baud_ = 0;
  Timeouts timeouts_;
  std::atomic<bool> running_{false};
  std::atomic<bool> watchRunning_{false};
  std::uint32_t eventMask_ = kWatchedEvents;
  std::thread watch_;
  int wakeFd_ = -1;
  std::mutex lock_;
  std::atomic<std::uint64_t> errorCount_{0};
};
