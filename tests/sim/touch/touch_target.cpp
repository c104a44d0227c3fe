/*
 * Answers touch-link requests as the target would, both the board and the chip behind it. OnBytes
 * collects input and cuts it into checked frames, OnRequest updates the link flags, counters and
 * speed, and PollReplies builds the burst of values for a poll. Connecting takes two steps: the
 * board acknowledges first, then the speed changes and the chip's acknowledgement follows after a
 * delay. Run, stop, threshold and poll expect that chip link; using them without it is reported as
 * a violation but still processed.
 */
#include "tests/sim/touch/touch_target.h"

#include <algorithm>
#include <string>

namespace touchsim {

namespace {

constexpr std::uint8_t kRequestHeader = 0x55, kReplyHeader = 0xAA;
// Request commands.
constexpr std::uint8_t kCmdConnect = 0x11, kCmdDisconnect = 0x22, kCmdRun = 0x04, kCmdStop = 0x05,
                       kCmdPoll = 0x0A, kCmdThreshold = 0x03;
// Reply types.
constexpr std::uint8_t kAck = 0x80, kCount = 0x81, kNumbers = 0x82, kBaselines = 0x83, kCurrents = 0x84,
                       kThresholds = 0x85, kRefBaseline = 0x86, kRefCurrent = 0x87, kKeyMask = 0x88,
                       kSpare = 0x89;
constexpr std::size_t kEntriesPerFrame = 82;  // 1 + 1 + 3 x 82 = 248 <= 250

// Covers from up to but not including to. Callers start at 1 to leave the header out.
std::uint8_t Xor(const Bytes& b, std::size_t from, std::size_t to) {
  std::uint8_t x = 0;
  for (std::size_t i = from; i < to; ++i) x ^= b[i];
  return x;
}

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (auto c : b) {
    s += d[c >> 4];
    s += d[c & 15];
    s += ' ';
  }
  return s;
}

}  // namespace

TouchTargetPeer::TouchTargetPeer() { baud_ = kBoardBaud; }

// Gives each key distinct, predictable values: index 2 gets baseline 1514, current 1494 and
// threshold 62. It does not reset announced_, so a changed key count is announced only after the
// next chip acknowledgement.
void TouchTargetPeer::Fill(int n, int firstNumber) {
  numbers.clear();
  baselines.clear();
  currents.clear();
  thresholds.clear();
  for (int i = 0; i < n; ++i) {
    numbers.push_back(std::uint8_t(firstNumber + i));
    baselines.push_back(std::uint16_t(1500 + 7 * i));
    currents.push_back(std::uint16_t(1480 + 7 * i));
    thresholds.push_back(std::uint16_t(60 + i));
  }
}

// Also drops a half-received request, so that it cannot run into the first bytes of the next
// connection. Counters and touch values stay.
void TouchTargetPeer::ResetLink() {
  boardLinked = chipLinked = running = false;
  baud_ = kBoardBaud;
  in_.clear();
}

Bytes TouchTargetPeer::Reply(std::uint8_t type, const Bytes& data) {
  Bytes r;
  r.reserve(data.size() + 4);
  r.push_back(kReplyHeader);
  // LEN is a single byte counting the type and the data, so data must not exceed 254 bytes. Status
  // 0 gives AA 02 80 00 82.
  r.push_back(std::uint8_t(1 + data.size()));
  r.push_back(type);
  r.insert(r.end(), data.begin(), data.end());
  r.push_back(Xor(r, 1, r.size()));
  return r;
}

// Input may arrive split anywhere: an incomplete frame stays in in_ for the next call, and several
// frames in one chunk are handled in turn.
void TouchTargetPeer::OnBytes(const std::uint8_t* data, std::size_t n) {
  in_.insert(in_.end(), data, data + n);
  for (;;) {
    std::size_t skip = 0;
    while (skip < in_.size() && in_[skip] != kRequestHeader) ++skip;
    if (skip > 0) {
      Violation("bytes before a request header: " + Hex(Bytes(in_.begin(), in_.begin() + skip)));
      in_.erase(in_.begin(), in_.begin() + skip);
    }
    if (in_.size() < 2) return;
    // For the poll 55 01 0A 0B this is 2 + 1 + 1 = 4 bytes.
    const std::size_t total = 2 + in_[1] + 1;  // header, LEN, LEN bytes, check
    if (in_.size() < total) return;
    Bytes raw(in_.begin(), in_.begin() + total);
    // Removed before it is handled, so the handler works on its own copy whatever happens to in_.
    in_.erase(in_.begin(), in_.begin() + total);
    // Without this test raw[2], which is the check byte here, would be taken for a command.
    if (raw[1] == 0) {
      Violation("request of length 0");
      continue;
    }
    if (Xor(raw, 1, total - 1) != raw.back()) {
      Violation("request with a bad check byte: " + Hex(raw));
      continue;
    }
    OnRequest(raw[2], Bytes(raw.begin() + 3, raw.end() - 1), raw);
  }
}

void TouchTargetPeer::OnRequest(std::uint8_t cmd, const Bytes& data, const Bytes& raw) {
  // Only reports a wrong size; handling goes on, so a command that reads data must check the size
  // again.
  auto expectData = [&](std::size_t n) {
    if (data.size() != n) Violation("request " + Hex(raw) + ": " + std::to_string(data.size()) + " data bytes");
  };
  switch (cmd) {
    case kCmdConnect: {
      expectData(0);
      ++connects;
      NoteRequest(kKeyBoardAck, raw);
      if (baud_ != kBoardBaud) Violation("connect request at the chip's speed");
      // If the answer does not go out, the link stays down and the speed unchanged.
      if (!Answer(kKeyBoardAck, Reply(kAck, {0x00}))) return;
      boardLinked = true;
      baud_ = kChipBaud;
      After(chipAckDelayMs, [this] {
        // If the board link has been dropped by the time this runs, the chip stays silent.
        if (!boardLinked) return;
        NoteRequest(kKeyChipAck, {});
        if (!Answer(kKeyChipAck, Reply(kAck, {std::uint8_t(chipPresent ? 0x00 : 0x01)}))) return;
        // Without a chip the acknowledgement carries status 1, and the board link stays up alone.
        chipLinked = chipPresent;
        running = chipPresent;
        // Makes the next poll send the key count and numbers again.
        announced_ = false;
      });
      return;
    }
    case kCmdDisconnect:
      expectData(0);
      ++disconnects;
      NoteRequest(cmd, raw);
      // A disconnect gets no reply; the speed goes back at once, ready for the next connect.
      boardLinked = chipLinked = running = false;
      baud_ = kBoardBaud;
      return;
    case kCmdRun:
    case kCmdStop:
      expectData(0);
      NoteRequest(cmd, raw);
      if (!chipLinked) Violation("run or stop without a chip link");
      running = cmd == kCmdRun;
      ++(cmd == kCmdRun ? runs : stops);
      return;
    case kCmdThreshold: {
      expectData(3);
      NoteRequest(cmd, raw);
      if (data.size() < 3) return;
      if (!chipLinked) Violation("threshold without a chip link");
      // The value is big-endian: 01 00 50 sets position 1 to 80.
      const int pos = data[0], value = data[1] << 8 | data[2];
      thresholdSets.push_back({pos, value});
      // A position past the end is still recorded above but changes no threshold.
      if (pos < int(thresholds.size())) thresholds[pos] = std::uint16_t(value);
      return;
    }
    case kCmdPoll: {
      expectData(0);
      ++polls;
      NoteRequest(kKeyPoll, raw);
      if (!chipLinked) Violation("poll without a chip link");
      // Runs before the burst is built, so values changed by the hook appear in this very poll.
      if (onPoll) onPoll(*this, polls);
      Bytes burst = PollReplies();
      if (!burst.empty()) Answer(kKeyPoll, std::move(burst));
      return;
    }
    default:
      Violation("unknown request " + Hex(raw));
  }
}

Bytes TouchTargetPeer::PollReplies() {
  Bytes out;
  auto add = [&out](const Bytes& frame) { out.insert(out.end(), frame.begin(), frame.end()); };
  const std::size_t n = numbers.size();
  // The announcement goes out even while stopped; the values below need a running chip or
  // answerWhileStopped.
  if (!announced_) {
    add(Reply(kCount, {std::uint8_t(n)}));
    Bytes d(numbers.size() + 1);
    d[0] = std::uint8_t(n);
    std::copy(numbers.begin(), numbers.end(), d.begin() + 1);
    add(Reply(kNumbers, d));
    announced_ = true;
  }
  if (!running && !answerWhileStopped) return out;
  auto values = [&](std::uint8_t type, const std::vector<std::uint16_t>& v) {
    // Long lists are split: 100 entries give one frame of 82 and one of 18.
    for (std::size_t first = 0; first < v.size(); first += kEntriesPerFrame) {
      const std::size_t k = std::min(kEntriesPerFrame, v.size() - first);
      Bytes d(1, std::uint8_t(k));
      d.reserve(1 + 3 * k);
      for (std::size_t i = first; i < first + k; ++i) {
        // The index counts across the whole list, so the second frame starts at 82, not at 0.
        d.push_back(std::uint8_t(i));
        d.push_back(std::uint8_t(v[i] >> 8));
        d.push_back(std::uint8_t(v[i]));
      }
      add(Reply(type, d));
    }
  };
  values(kBaselines, baselines);
  values(kCurrents, currents);
  values(kThresholds, thresholds);
  add(Reply(kRefBaseline, {std::uint8_t(refBaseline >> 8), std::uint8_t(refBaseline)}));
  add(Reply(kRefCurrent, {std::uint8_t(refCurrent >> 8), std::uint8_t(refCurrent)}));
  Bytes mask;
  // The mask is sent high byte first, in 4 bytes for up to 32 keys and 6 beyond that. With 10 keys
  // and keys equal to 5 it is 00 00 00 05.
  const int bytes = n <= 32 ? 4 : 6;
  for (int i = bytes - 1; i >= 0; --i) mask.push_back(std::uint8_t(keys >> (8 * i)));
  add(Reply(kKeyMask, mask));
  add(Reply(kSpare, {0x01}));
  return out;
}

}  // namespace touchsim
