#pragma once
// The simulated USB programmer, as its firmware sees the link: 65-byte output reports (report id 0, then 64
// bytes under the firmware's report key), deciphered and decoded field by field; answers are 64-byte input
// reports under the same key. It keeps a target chip's flash, its own cache, the target supply and
// voltage, the screen and the run events, and records every request it decoded.
//
// Growth: every command is one handler (SetHandler); further command groups (firmware store, firmware
// update, touch bridge) register theirs on the same object and keep their state in State or beside it.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/programmer/sim_hid_bus.h"
#include "tests/sim/programmer/sim_tea.h"

namespace sim {

// Command bytes as the firmware knows them.
namespace cmd {
inline constexpr std::uint8_t kInfo = 0x00;
inline constexpr std::uint8_t kConnect = 0x08;
inline constexpr std::uint8_t kDisconnect = 0x09;
inline constexpr std::uint8_t kErase = 0x0B;
inline constexpr std::uint8_t kProgram = 0x0C;
inline constexpr std::uint8_t kVerify = 0x0D;
inline constexpr std::uint8_t kCacheWrite = 0x0F;
inline constexpr std::uint8_t kScreen = 0x10;
inline constexpr std::uint8_t kPower = 0x11;
inline constexpr std::uint8_t kEvent = 0x13;
}  // namespace cmd

// Firmware status codes used by the handlers here.
namespace status {
inline constexpr std::uint8_t kOk = 0;
inline constexpr std::uint8_t kFailed = 1;
inline constexpr std::uint8_t kInvalid = 2;
inline constexpr std::uint8_t kNotConnected = 6;
inline constexpr std::uint8_t kOutOfRange = 11;
inline constexpr std::uint8_t kVerifyFailed = 12;
}  // namespace status

// Reads a request's fields in order (little-endian); End() requires the rest of the 64 bytes to be zero.
class FieldReader {
 public:
  FieldReader(const Report& plain, std::vector<std::string>& errors) : plain_(plain), errors_(errors) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  Report Take(std::size_t n);
  // A fixed-width text field: its bytes up to the first zero; nonzero bytes after a zero are an error.
  std::string Padded(std::size_t width);
  void End();
  std::size_t offset() const { return at_; }
  void Error(const std::string& text);

 private:
  const Report& plain_;
  std::vector<std::string>& errors_;
  std::size_t at_ = 1;  // after the command byte
};

struct ScreenEntry {
  std::uint8_t sub;    // 0 clear, 1 checksum, 2 state, 3 progress, 4 mode
  std::uint32_t value;
};

struct ProgrammerState {
  std::string versionText = "1.0.3.0";
  std::uint8_t versionType = 1;
  std::string vendorText;
  std::string altSerialText;  // ID_Info selector 7: the serial number the firmware will have after a mode switch

  Report targetFlash = Report(0x10000, 0xFF);
  Report cache = Report(4096, 0x00);
  std::uint32_t reportedFlashSize = 0;  // 0: the size of targetFlash
  std::uint16_t unitSizeMode0 = 512;
  std::uint16_t unitSizeMode1 = 0;
  std::uint16_t connectInfo = 0x0001;  // reply bytes 2-3 of ID_Connect

  bool connected = false;
  std::uint32_t chipCode = 0;
  std::string chipName;
  std::string internalName;

  bool powered = false;
  std::uint32_t voltageHundredths = 330;  // reported while powered; 0 otherwise

  std::vector<ScreenEntry> screen;
  std::vector<std::uint8_t> events;
};

class SimProgrammer : public HidPeer {
 public:
  SimProgrammer();
  void OnOutputReport(const Report& frame) override;

  struct Decoded {
    std::uint8_t command;
    Report plain;  // the 64 deciphered bytes
    Report frame;  // the bytes as they came over the wire
  };
  std::vector<Decoded> Requests() const;
  std::vector<Decoded> RequestsFor(std::uint8_t command) const;
  void ClearRequests();
  // Anything the firmware could not accept: malformed reports, bytes beyond a command's fields.
  std::vector<std::string> ProtocolErrors() const;
  // The errors so far, which are then forgotten (for tests that send garbage on purpose).
  std::vector<std::string> TakeProtocolErrors();

  // Runs f(state) under the programmer's lock.
  template <typename F>
  auto WithState(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(state_);
  }

  // Faults, each for the next `times` requests that carry the command byte.
  // Answer with this status and do nothing else.
  void InjectStatus(std::uint8_t command, std::uint8_t status, int times = 1);
  // Do the command, but answer with another byte 0.
  void InjectWrongEcho(std::uint8_t command, std::uint8_t echo, int times = 1);
  // Take only `taken` data bytes and report that count (ID_WriteCache).
  void InjectShortCount(std::uint8_t command, std::uint8_t taken, int times = 1);
  // Lose the request: no effect, no answer.
  void InjectSilence(std::uint8_t command, int times = 1);
  // Do the command; the answer arrives delayMs later.
  void InjectLateReply(std::uint8_t command, int delayMs, int times = 1);
  // Lasting reply delays (the device's own working time), added to any injected late reply: for one
  // command, and for every command without one of its own.
  void SetReplyDelay(std::uint8_t command, int delayMs);
  void SetDefaultReplyDelay(int delayMs);

  struct Call {
    FieldReader& in;
    ProgrammerState& state;
    std::optional<std::uint8_t> shortCount;  // injected for this request
  };
  // Returns the 64 plain answer bytes, or an empty report to stay silent.
  using Handler = std::function<Report(Call&)>;
  void SetHandler(std::uint8_t command, Handler handler);
  // 64 bytes: the echo and the status byte.
  static Report Answer(std::uint8_t command, std::uint8_t status);

  // The firmware's report key; change it only under WithState.
  TeaLeKey key;

 private:
  struct Fault {
    enum Kind { kStatus, kWrongEcho, kShortCount, kSilence, kLate } kind;
    int value;
  };
  void AddFault(std::uint8_t command, Fault fault, int times);
  void InstallBaseHandlers();

  mutable std::mutex mutex_;
  ProgrammerState state_;
  std::map<std::uint8_t, Handler> handlers_;
  std::map<std::uint8_t, std::vector<Fault>> faults_;
  std::map<std::uint8_t, int> replyDelays_;
  int defaultReplyDelay_ = 0;
  std::vector<Decoded> requests_;
  std::vector<std::string> errors_;
};

}  // namespace sim
