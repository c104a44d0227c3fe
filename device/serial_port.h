#pragma once
// CSerialPort: the program's one serial port (the main dialog's m_serialPort).
//
// A port is opened by its COM number through the port catalogue (platform/port_catalogue.h); nothing else
// becomes a path. Each open makes a new session (descriptor, reader thread, write queue, generation number):
// - the reader thread queues received bytes and wakes the owner's thread through SerialPortOwner::PostToOwner;
//   the owner's thread hands them to OnSerialMessage one at a time, in order. Bytes of a closed session are
//   dropped. A nested event loop inside the handler (a message box) never re-enters it.
// - sends append to the session's write queue; nothing already queued is ever discarded, and ClosePort
//   drains the queue (bounded by the line speed) before it closes.
// - ClosePort joins the reader thread; the reader never waits on the owner's thread, so close, reopen and
//   destruction cannot deadlock.
// - a hang-up of the peer (POLLHUP, EOF, EIO) or a failed write ends the session once: g_serialError set,
//   descriptor closed, one failure notice to the owner, no message box.
// Every member function is for the owner's thread only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Messages to the owner (values of the window messages they stand for).
inline constexpr unsigned WM_SERIAL_BREAK = 0x0400 + 1;
inline constexpr unsigned WM_SERIAL_CTS = 0x0400 + 2;
inline constexpr unsigned WM_SERIAL_ERROR = 0x0400 + 4;
inline constexpr unsigned WM_SERIAL_RING = 0x0400 + 5;
inline constexpr unsigned WM_SERIAL_RX_BYTE = 0x0400 + 7;  // wParam: the byte
inline constexpr unsigned WM_SERIAL_RX_FLAG = 0x0400 + 8;  // the event character 'q' arrived

// Event mask bits. Only EV_RXCHAR and EV_RXFLAG are reported (the others have no counterpart here and no
// caller asks for them).
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_RXFLAG = 0x0002;
inline constexpr std::uint8_t kSerialEventChar = 0x71;  // 'q'

// Program-wide: 1 after a port failure or a send to a closed port; cleared by OpenPort.
extern std::atomic<bool> g_serialError;

// Caption of the driver-error box (the same in both UI languages); its text and the closed-port text are
// kTextSerialDriverError and kTextSerialCommError of the string table.
inline constexpr wchar_t kSerialDriverErrorCaption[] = L"Application Error";

enum class SerialFailure {
  kSendWhileClosed,  // a send with no open port: the owner shows kTextSerialCommError (OK box)
  kDriverError,      // a configuration step failed: box kTextSerialDriverError / kSerialDriverErrorCaption
                     // with the stop icon, then timers 11 and 12 stopped; the port stays open
  kHangUp,           // the peer hung up or a read failed: port closed, no box, timers 11 and 12 stopped
  kWriteFailed,      // a write failed: port closed, no box, timers left running
};

class SerialPortOwner {
 public:
  virtual ~SerialPortOwner() = default;
  // On the owner's thread: WM_SERIAL_RX_BYTE (wParam the byte) and WM_SERIAL_RX_FLAG (wParam 0).
  virtual void OnSerialMessage(unsigned msg, unsigned wParam, unsigned port) = 0;
  // On the owner's thread, once per failure; g_serialError is already set.
  virtual void OnSerialFailure(SerialFailure what, unsigned port) = 0;
  // Runs task later on the owner's thread. Called from any thread; never blocks and never runs task inline.
  virtual void PostToOwner(std::function<void()> task) = 0;
};

// Why the last CSerialPort::OpenPort returned false: the port's device path (empty when the port catalogue
// knows no device for the port) and the errno of the failed step (0 when there was none).
struct SerialOpenFailure {
  std::string device;
  int error = 0;
};

class CSerialPort {
 public:
  CSerialPort();
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Closes any open session, clears g_serialError, opens "COM<portNumber>" exclusively, raw, at baud with
  // parity 'N' 'E' 'O' 'M' or 'S', 5 to 8 data bits and 1 or 2 stop bits, and starts the reader thread.
  // False (and nothing shown) when the port is unknown, busy or cannot be opened. A configuration step
  // that fails is reported as kDriverError and the port stays open (true).
  bool OpenPort(SerialPortOwner* owner, unsigned portNumber, unsigned baud, char parity, unsigned dataBits,
                unsigned stopBits, std::uint32_t eventMask);
  // The owner told of a send before any open (OpenPort sets it too).
  void SetOwner(SerialPortOwner* owner);
  // Queues count bytes. No open session: kSendWhileClosed and g_serialError set; false.
  bool SendBytes(const std::uint8_t* bytes, std::size_t count);
  // Sends the whole text converted to UTF-8 (length in characters is accepted and not used to cut it).
  bool SendText(const std::wstring& text, std::size_t length);
  // Drains what is queued (bounded by the line speed), ends the reader thread and closes the descriptor.
  void ClosePort();
  // ClosePort after an aborted run: the drain of what is still queued is cut short after 300 ms, so the
  // owner's thread never waits for a slow line to empty.
  void AbortPort();

  // An open session that has not failed.
  bool IsOpen() const;
  // Generation of the last session opened (0 before the first open); grows with every open.
  std::uint64_t Generation() const;
  unsigned PortNumber() const;
  unsigned Baud() const;
  // Set by every OpenPort that returns false; read on the thread that opened.
  const SerialOpenFailure& LastOpenFailure() const { return lastOpenFailure_; }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  SerialOpenFailure lastOpenFailure_;
};
