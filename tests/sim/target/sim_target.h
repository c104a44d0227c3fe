#pragma once
// A simulated 8051 target with its debug firmware, on a pseudo-terminal. It decodes every request frame of the
// target link (0x55, big-endian length, command, payload, XOR check) with its own code, answers it from its
// memories and run model, records what it saw (with the line speed set at the time), and injects faults.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace sim {

struct Request {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> raw;  // the whole frame as received
  int speed = 0;                  // line speed (baud) set when the frame was complete
};

enum class Fault {
  kSilence,       // no reply
  kLate,          // reply after arg ms
  kStray,         // arg bytes (not 0xAA) before the reply
  kBadCheck,      // the check byte is wrong
  kBadEcho,       // a data reply echoes another address
  kNak,           // the acknowledgement carries status arg (1 when 0); a data request gets a NAK instead of data
  kOversized,     // a data reply carries one data byte too many (consistent length and check)
  kShort,         // a data reply carries one data byte too few
  kWrongCode,     // the reply code is another one
  kTooLong,       // a reply header announcing 0x0400 bytes, then nothing
  kTruncated,     // half the reply, then nothing
  kDoubleHeader,  // 0xAA twice before the reply
  kDuplicate,     // the reply goes out twice
};

struct FaultSpec {
  Fault kind;
  int code = -1;  // request code it applies to; -1 any
  int arg = 0;
  int skip = 0;   // matching requests to answer normally first
  int times = 1;  // how many replies it spoils
  int delayMs = 0;  // wait this long before sending whatever the fault sends
};

class SimTarget {
 public:
  SimTarget();
  ~SimTarget();
  SimTarget(const SimTarget&) = delete;
  SimTarget& operator=(const SimTarget&) = delete;

  // The device path the driver opens.
  const std::string& SlavePath() const { return pty_.SlavePath(); }

  // Memories (lock-protected copies).
  void SetCode(std::uint16_t address, const std::vector<std::uint8_t>& bytes);
  void SetXData(std::uint16_t address, const std::vector<std::uint8_t>& bytes);
  void SetData(std::uint8_t address, const std::vector<std::uint8_t>& bytes);  // DATA 00-7F, IDATA 80-FF
  void SetSfr(std::uint8_t address, std::uint8_t value);                        // 0x80-0xFF
  std::vector<std::uint8_t> Code(std::uint16_t address, std::size_t count);
  std::vector<std::uint8_t> XData(std::uint16_t address, std::size_t count);
  std::vector<std::uint8_t> Data(std::uint8_t address, std::size_t count);
  std::uint8_t Sfr(std::uint8_t address);
  void SetSpMax(std::uint8_t value);

  // Run model: one instruction moves the pc to its next address (pc + 1 unless a jump is set). A go runs until
  // the pc reaches a breakpoint (after at least one instruction) or a stop; each run-state poll executes
  // up to InstructionsPerPoll instructions.
  void SetPc(std::uint16_t pc);
  std::uint16_t Pc();
  void SetJump(std::uint16_t from, std::uint16_t to);
  void SetInstructionsPerPoll(int n);
  // While the program runs, the firmware answers only run-state polls and the stop request (off by default).
  void SetOnlyPollAndStopWhileRunning(bool on);
  bool Running();
  std::set<std::uint16_t> Breakpoints();
  int StepsExecuted();

  // What was received.
  std::vector<Request> Requests();
  std::vector<Request> RequestsWithCode(std::uint8_t code);
  void ClearRequests();
  // Frames with a wrong check, unknown commands, payloads of the wrong size, bytes outside a frame.
  int Malformed();
  std::vector<std::string> Problems();

  void Inject(const FaultSpec& fault);
  void ClearFaults();
  // Replies take as long as the bytes of request and reply need on the line at its speed.
  void SetWireTiming(bool on);

  // Runs fn on the simulator's thread state under its lock (for custom checks).
  void WithLock(const std::function<void()>& fn);

 private:
  void Loop();
  void OnByte(std::uint8_t b, std::uint64_t nowUs);
  void OnFrame(Request&& request, std::uint64_t firstByteUs);
  std::vector<std::uint8_t> Answer(const Request& r, std::uint8_t& replyCode, bool& isData);
  std::vector<std::uint8_t> Ack(std::uint8_t status) const;
  void Send(const std::vector<std::uint8_t>& bytes);
  int LineSpeed() const;
  void Problem(const std::string& text);
  void Advance(int instructions);

  test_pty::PtyTerminal pty_;
  int wake_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  std::mutex mutex_;
  std::array<std::uint8_t, 65536> code_{};
  std::array<std::uint8_t, 65536> xdata_{};
  std::array<std::uint8_t, 256> data_{};
  std::array<std::uint8_t, 128> sfr_{};
  std::uint8_t spmax_ = 0;
  std::uint16_t pc_ = 0;
  std::map<std::uint16_t, std::uint16_t> jumps_;
  std::set<std::uint16_t> breakpoints_;
  bool running_ = false;
  int perPoll_ = 16;
  bool onlyPollAndStop_ = false;
  int steps_ = 0;
  std::vector<Request> requests_;
  std::vector<std::string> problems_;
  std::deque<FaultSpec> faults_;
  bool wire_ = false;

  // Frame decoder state (thread only).
  enum class Rx { kHunt, kLenHigh, kLenLow, kBody } rx_ = Rx::kHunt;
  std::vector<std::uint8_t> frame_;
  std::size_t want_ = 0;
  std::uint64_t firstUs_ = 0;
};

}  // namespace sim
