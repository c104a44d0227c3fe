#pragma once
// The simulated programmer's touch bridge, as its firmware sees it: it connects to a target running touch
// firmware and passes on that target's channel numbers, thresholds, baselines, raw counts, key flags and
// reference channel, and writes thresholds into it. Requests are decoded field by field (a batch outside the
// channel list, a count beyond 30 or a nonzero byte beyond the fields is a protocol error of the programmer).
//
// Install it on a programmer; its state lives under the programmer's lock (With).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tests/sim/programmer/sim_programmer.h"

namespace sim {

namespace cmd {
inline constexpr std::uint8_t kTdConnect = 0x50;
inline constexpr std::uint8_t kTdDisconnect = 0x51;
inline constexpr std::uint8_t kTdState = 0x52;
inline constexpr std::uint8_t kTdCount = 0x53;
inline constexpr std::uint8_t kTdRef = 0x54;
inline constexpr std::uint8_t kTdKeys = 0x55;
inline constexpr std::uint8_t kTdBaselines = 0x56;
inline constexpr std::uint8_t kTdRaw = 0x57;
inline constexpr std::uint8_t kTdThresholds = 0x58;
inline constexpr std::uint8_t kTdSetThresholds = 0x59;
inline constexpr std::uint8_t kTdNumbers = 0x5A;
}  // namespace cmd

namespace status {
inline constexpr std::uint8_t kTouchTimeout = 24;
}  // namespace status

struct TouchTarget {
  bool present = true;          // a target answers the bridge (else ID_TD_Connect answers status 1)
  std::uint8_t connectResult = 1;
  bool powerOnConnect = true;   // the bridge switches the target supply on when it connects
  int readyAfterStateQueries = 0;  // ID_TD_GetState answers 0 this many times, then 1
  std::vector<std::uint8_t> numbers;  // channel number of each position
  std::vector<std::uint16_t> thresholds, baselines, raw;  // per position
  std::uint64_t keys = 0;
  std::uint16_t refBaseline = 0, refCurrent = 0;
  int batchLimit = 30;          // at most this many values per batch reply (a short reply when lower)
  int failBatchFrom = -1;       // a batched read whose batch starts at this channel or later answers failStatus
  std::uint8_t failStatus = 0;

  // Filled by the bridge.
  bool connected = false;
  int stateQueries = 0;
  std::vector<std::vector<std::uint16_t>> thresholdWrites;  // every ID_TD_SetThresholdData, in order
  // Called before the key flags are read (once per poll of a connected panel): a script that moves the target.
  std::function<void(TouchTarget&)> onKeysRead;

  // n channels numbered from firstNumber with values made from the position.
  void Fill(int n, int firstNumber = 0);
};

class SimTouchBridge {
 public:
  // Registers the bridge's handlers on programmer (which must outlive this object's use).
  explicit SimTouchBridge(SimProgrammer& programmer);

  template <typename F>
  auto With(F f) {
    return programmer_.WithState([&](ProgrammerState&) { return f(*target_); });
  }
  TouchTarget Target() {
    return With([](TouchTarget& t) { return t; });
  }

 private:
  SimProgrammer& programmer_;
  std::shared_ptr<TouchTarget> target_;
};

}  // namespace sim
