#pragma once
// A serial device at the far end of the serial assistant's line, as the device sees it: it listens at its own
// speed, takes what arrives at that speed and drops (and reports) what arrives at another, answers the requests
// it knows with their replies, and transmits scripted bursts or a paced endless stream. It never sends back
// what it received. Runs on a chipsim::PtyPeer (pseudo-terminal, real time).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/sim/chips/chip_peer.h"

namespace uartsim {

using Bytes = std::vector<std::uint8_t>;

class UartDevice : public chipsim::Peer {
 public:
  explicit UartDevice(unsigned baud) { baud_ = baud; }

  // --- set-up (before the transport starts, or through PtyPeer::Inspect) ---
  // The device's own line speed.
  void SetBaud(unsigned baud) { baud_ = baud; }
  // When a request arrives whole (the bytes received since the last request end with it), reply after delayMs.
  void AnswerTo(Bytes request, Bytes reply, unsigned delayMs = 0);

  // --- output, on the transport's thread (through Inspect once it runs) ---
  // Sends bytes after delayMs.
  void Transmit(Bytes bytes, unsigned delayMs = 0) { Send(std::move(bytes), delayMs); }
  // Sends count bytes of pattern(i) for i = 0, 1, ... at bytesPerSecond, in chunks every tickMs.
  void Stream(std::uint64_t count, unsigned bytesPerSecond, std::function<std::uint8_t(std::uint64_t)> pattern,
              unsigned tickMs = 5);

  // --- what happened (read through Inspect, or after the transport stopped) ---
  const Bytes& Received() const { return received_; }
  // Requests recognised, in order (index into the answer table).
  const std::vector<int>& Answered() const { return answered_; }
  std::uint64_t Streamed() const { return streamed_; }
  bool StreamDone() const { return streamDone_; }

 protected:
  void OnBytes(const std::uint8_t* data, std::size_t n) override;

 private:
  void StreamTick();
  struct Answer {
    Bytes request, reply;
    unsigned delayMs = 0;
  };
  std::vector<Answer> answers_;
  std::vector<int> answered_;
  Bytes received_;
  std::size_t requestStart_ = 0;  // received_ index after the last recognised request
  // stream
  std::uint64_t streamCount_ = 0, streamed_ = 0;
  unsigned streamRate_ = 0, streamTick_ = 5;
  std::function<std::uint8_t(std::uint64_t)> pattern_;
  std::chrono::steady_clock::time_point streamStart_;
  bool streamDone_ = false;
};

}  // namespace uartsim
