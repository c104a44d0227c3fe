#pragma once
// The ROM bootloader of the programmer's own microcontroller, on a new pseudo-terminal, as the chip sees
// the USART protocol: the sync byte, commands as byte + complement, addresses of 4 bytes + XOR, data blocks
// with their XOR. It checks every check byte and the line the program set (8 data bits, even parity with
// parity checking, one stop bit, the expected speed): bytes sent on a wrong line are garbage to it and get no
// answer. It takes the wire's time: every byte in both directions costs 11 bit times at its speed.
//
// Commands: Get, Get ID, Read Memory, Write Memory (programming only clears bits), Erase / Extended Erase
// (global, mass and page lists), Go. Faults on demand: a NACK or silence at one stage of a command, or a
// bootloader that answers nothing at all.
//
// Instead of its bootloader the chip may run the programmer's application firmware (RunApplication): then it
// answers only the version query of its serial link (55 01 44 45, at 1200 baud, 8N1) with its version and
// serial-number reports; bytes sent at other line settings are garbage to it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace sim {

using BootBytes = std::vector<std::uint8_t>;

struct RomBootloaderConfig {
  unsigned baud = 115200;
  std::uint32_t flashBase = 0x08000000;
  std::size_t flashSize = 128 * 1024;
  std::size_t pageSize = 2048;
  std::uint8_t version = 0x22;
  // The command list Get reports (after the version byte).
  BootBytes commands = {0x00, 0x01, 0x02, 0x11, 0x21, 0x31, 0x44, 0x63, 0x73, 0x82, 0x92};
  std::uint16_t productId = 0x0414;
  bool wireTime = true;           // pace both directions at the line speed
  unsigned eraseMs = 5;           // time a mass erase takes before its ACK
};

// Stages of a command at which a fault strikes.
enum class BootStage { kCommand, kAddress, kData };

struct BootRequest {
  std::uint8_t command = 0;
  std::uint32_t address = 0;
  BootBytes data;     // Write Memory data, erase payload
  std::size_t count = 0;  // Read Memory count
  bool accepted = false;
};

class SimRomBootloader {
 public:
  static constexpr std::uint8_t kAck = 0x79, kNack = 0x1F, kSync = 0x7F;

  explicit SimRomBootloader(RomBootloaderConfig config = {});
  ~SimRomBootloader();
  SimRomBootloader(const SimRomBootloader&) = delete;
  SimRomBootloader& operator=(const SimRomBootloader&) = delete;

  const std::string& SlavePath() const { return pty_.SlavePath(); }

  // The occurrence-th next request of command (0x7F: the sync) gets a NACK / no answer at stage.
  void InjectNack(std::uint8_t command, BootStage stage, int occurrence = 1);
  void InjectSilence(std::uint8_t command, BootStage stage, int occurrence = 1);
  // Nothing is answered at all (no chip is there).
  void SetSilent(bool silent);
  // The programmer's application firmware runs instead of the bootloader (version in tenths: 13 is 1.3).
  void RunApplication(std::uint16_t version, std::uint32_t serial);
  int ApplicationQueries();

  BootBytes Flash();
  void SetFlash(const BootBytes& content);  // from flashBase
  std::vector<BootRequest> Requests();
  std::vector<BootRequest> RequestsFor(std::uint8_t command);
  // Everything the bootloader could not accept from the program (bad check bytes, wrong line, garbage).
  std::vector<std::string> Errors();
  int SyncCount();
  // Bytes the program sent and the bootloader sent, in all.
  std::uint64_t BytesIn();
  std::uint64_t BytesOut();
  double ByteTimeUs() const { return 11.0 * 1e6 / config_.baud; }

 private:
  using Clock = std::chrono::steady_clock;
  struct FaultKey {
    std::uint8_t command;
    BootStage stage;
    bool operator<(const FaultKey& o) const {
      return command != o.command ? command < o.command : stage < o.stage;
    }
  };
  enum class Fault { kNone, kNack, kSilence };

  void Main();
  std::optional<std::uint8_t> Next();
  bool NextN(std::size_t n, BootBytes& out);
  void Reply(const BootBytes& bytes);
  void Ack() { Reply({kAck}); }
  void Nack() { Reply({kNack}); }
  // Answers the stage: ACK, or the injected NACK / silence. False when the command ends here.
  bool Stage(std::uint8_t command, BootStage stage);
  Fault TakeFault(std::uint8_t command, BootStage stage);
  // ACK (true), NACK or nothing.
  bool Answer(Fault fault);
  // The last stage of a request: records it, then answers (and sends data after the ACK).
  bool Finish(BootRequest& r, BootStage stage, const BootBytes& data = {});
  std::string LineProblem();
  void Error(const std::string& text);
  void Record(const BootRequest& r);
  bool ReadAddress(std::uint32_t& address);
  bool InFlash(std::uint32_t address, std::size_t n) const;

  void ServeApplication(std::uint8_t first);
  std::string AppLineProblem();
  void DoGet();
  void DoGetId();
  void DoRead(std::uint8_t command);
  void DoWrite(std::uint8_t command);
  void DoErase(std::uint8_t command);
  void DoGo(std::uint8_t command);

  RomBootloaderConfig config_;
  test_pty::PtyTerminal pty_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> application_{false};
  std::uint16_t appVersion_ = 0;
  std::uint32_t appSerial_ = 0;
  int appQueries_ = 0;

  std::mutex mu_;  // guards everything below
  BootBytes flash_;
  std::vector<BootRequest> requests_;
  std::vector<std::string> errors_;
  std::map<FaultKey, std::vector<std::pair<int, Fault>>> faults_;  // countdown, fault
  std::map<FaultKey, int> seen_;
  int syncs_ = 0;
  std::uint64_t bytesIn_ = 0, bytesOut_ = 0;

  // Thread only.
  BootBytes pending_;
  std::size_t pendingAt_ = 0;
  Clock::time_point arrival_{};  // when the last byte read so far has fully arrived on the wire
  bool synced_ = false;
};

}  // namespace sim
