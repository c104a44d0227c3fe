#pragma once
// The touch target on its serial link, as the far end sees it: a debugging board that takes the connect
// request at 1200 baud, acknowledges it, moves to 115200 baud and, a little later, reports unasked whether it
// reached the target chip; then the chip's touch firmware answers every poll with typed reply frames
// (channel count and numbers once, then baselines, currents, thresholds, the reference channel and the key
// mask), takes run, stop and threshold requests, and drops back to 1200 baud on disconnect.
//
// Runs on a transport (VirtualLink on the virtual clock, PtyPeer on a pseudo-terminal). Its own frame code:
//   request  55 LEN CMD data CHK   (CHK = XOR of LEN, CMD and data)
//   reply    AA LEN TYPE data CHK  (LEN = 1 + data bytes; CHK = XOR of LEN, TYPE and data; values big-endian)
// Faults (chipsim::Fault) by key: the board's acknowledgement, the chip's, and the reply burst of a poll.
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/sim/chips/chip_peer.h"

namespace touchsim {

using chipsim::Bytes;

constexpr int kKeyBoardAck = 0x400;  // the answer to the connect request
constexpr int kKeyChipAck = 0x401;   // the unasked report after the move to 115200
constexpr int kKeyPoll = 0x40A;      // every reply frame of one poll, sent as one burst
constexpr unsigned kBoardBaud = 1200, kChipBaud = 115200;

struct ThresholdSet {
  int position;
  int value;
  bool operator==(const ThresholdSet&) const = default;
};

class TouchTargetPeer : public chipsim::Peer {
 public:
  TouchTargetPeer();

  // --- the target's channels (by position) ---
  std::vector<std::uint8_t> numbers;
  std::vector<std::uint16_t> baselines, currents, thresholds;
  std::uint64_t keys = 0;
  std::uint16_t refBaseline = 3000, refCurrent = 2990;
  // n channels numbered from firstNumber, values made from the position.
  void Fill(int n, int firstNumber = 0);

  // --- behaviour ---
  bool chipPresent = true;            // else the chip stage reports a negative acknowledgement
  unsigned chipAckDelayMs = 300;      // after the board's acknowledgement
  bool answerWhileStopped = false;    // a stopped target still sends its values on a poll
  bool running = false;               // the touch firmware runs (after the chip link, Run; cleared by Stop)
  // Called before each poll is answered (a script that moves the target), with the poll's number from 1.
  std::function<void(TouchTargetPeer&, int poll)> onPoll;
  // Back to the board stage at 1200 baud (the debugging board reset by hand).
  void ResetLink();
  // Bytes sent on their own at the chip's speed (garbage on the line).
  void SendRaw(Bytes bytes, unsigned delayMs = 0) { Send(std::move(bytes), delayMs); }

  // --- what it saw ---
  bool boardLinked = false, chipLinked = false;
  int polls = 0, connects = 0, disconnects = 0, runs = 0, stops = 0;
  std::vector<ThresholdSet> thresholdSets;

  // Reply frames as the target builds them.
  static Bytes Reply(std::uint8_t type, const Bytes& data);

 protected:
  void OnBytes(const std::uint8_t* data, std::size_t n) override;

 private:
  void OnRequest(std::uint8_t cmd, const Bytes& data, const Bytes& raw);
  Bytes PollReplies();
  Bytes in_;
  bool announced_ = false;
};

}  // namespace touchsim
