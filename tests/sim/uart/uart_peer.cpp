/*
 * Matches incoming bytes against a table of scripted requests, sends the paired replies, and paces
 * a generated stream by the steady clock. OnBytes keeps everything received and uses requestStart_
 * as the start of the match window, so bytes that completed one request cannot help complete the
 * next. Stream sets the counters and StreamTick reschedules itself until the count is reached.
 */
#include "tests/sim/uart/uart_peer.h"

#include <algorithm>

namespace uartsim {

void UartDevice::AnswerTo(Bytes request, Bytes reply, unsigned delayMs) {
  answers_.push_back({std::move(request), std::move(reply), delayMs});
}

void UartDevice::OnBytes(const std::uint8_t* data, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    received_.push_back(data[k]);
    const std::size_t have = received_.size() - requestStart_;
    // Table order decides when two requests end at the same byte: the first entry that fits wins.
    for (std::size_t i = 0; i < answers_.size(); ++i) {
      const Bytes& req = answers_[i].request;
      if (req.empty() || req.size() > have) continue;
      if (!std::equal(req.begin(), req.end(), received_.end() - static_cast<std::ptrdiff_t>(req.size()))) continue;
      NoteRequest(static_cast<int>(i), req);
      answered_.push_back(static_cast<int>(i));
      requestStart_ = received_.size();
      Send(answers_[i].reply, answers_[i].delayMs);
      break;
    }
  }
}

void UartDevice::Stream(std::uint64_t count, unsigned bytesPerSecond,
                        std::function<std::uint8_t(std::uint64_t)> pattern, unsigned tickMs) {
  streamCount_ = count;
  streamed_ = 0;
  streamRate_ = bytesPerSecond;
  streamTick_ = tickMs;
  pattern_ = std::move(pattern);
  streamStart_ = std::chrono::steady_clock::now();
  streamDone_ = count == 0;
  if (!streamDone_) After(0, [this] { StreamTick(); });
}

void UartDevice::StreamTick() {
  using namespace std::chrono;
  const auto elapsed = duration_cast<microseconds>(steady_clock::now() - streamStart_).count();
  // Worked out from the total elapsed time, so a late tick catches up: 5000 us at 1000 bytes per
  // second makes 5 bytes due.
  const std::uint64_t due =
      std::min<std::uint64_t>(streamCount_, static_cast<std::uint64_t>(elapsed) * streamRate_ / 1'000'000);
  if (due > streamed_) {
    Bytes chunk;
    chunk.reserve(due - streamed_);
    for (std::uint64_t i = streamed_; i < due; ++i) chunk.push_back(pattern_(i));
    streamed_ = due;
    Send(std::move(chunk));
  }
  if (streamed_ >= streamCount_) {
    streamDone_ = true;
    return;
  }
  After(streamTick_, [this] { StreamTick(); });
}

}  // namespace uartsim
