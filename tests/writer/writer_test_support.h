#pragma once
// Pieces of the Writer download tests: a view that records what the reply thread shows, a clock that does not
// wait, the bus's virtual clock, and run inputs for a few chips.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/flash_image.h"
#include "engine/writer_download.h"
#include "tests/sim/programmer/sim_hid_bus.h"

namespace writertest {

// Records the reply thread's calls, in order.
class RecordingView : public WriterDownloadView {
 public:
  struct Event {
    enum Kind { kLog, kClear, kRange, kPos, kEnded } kind;
    std::string text;
    bool red = false;
    int value = 0;
  };
  void Log(const std::string& line, bool red) override { Add({Event::kLog, line, red, 0}); }
  void ClearLog() override { Add({Event::kClear, "", false, 0}); }
  void SetProgressRange(int max) override { Add({Event::kRange, "", false, max}); }
  void SetProgressPos(int pos) override { Add({Event::kPos, "", false, pos}); }
  void DownloadEnded() override { Add({Event::kEnded, "", false, 0}); }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Log lines, each "R: " (red) or "   " before its text; "<clear>" where the log was emptied.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Event& e : events()) {
      if (e.kind == Event::kLog) out.push_back((e.red ? "R: " : "   ") + e.text);
      if (e.kind == Event::kClear) out.push_back("<clear>");
    }
    return out;
  }
  int count(Event::Kind kind) const {
    int n = 0;
    for (const Event& e : events()) n += e.kind == kind;
    return n;
  }
  bool hasLine(const std::string& text) const {
    for (const std::string& l : lines())
      if (l.size() >= 3 && l.substr(3) == text) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  void Add(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Start's wait takes no time.
class NoWaitClock : public platform::Clock {
 public:
  std::uint64_t NowMs() const override { return 0; }
  void SleepMs(unsigned ms) override {
    slept += ms;
    if (onSleep) onSleep();
  }
  unsigned slept = 0;
  std::function<void()> onSleep;  // runs in place of the wait
};

// Waits (really) until pred holds, at most timeoutMs.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A program of n bytes with a pattern, padded with 0xFF to size bytes.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::size_t size, unsigned seed = 7) {
  std::vector<std::uint8_t> image(size, 0xFF);
  for (std::size_t i = 0; i < n; ++i) image[i] = std::uint8_t(i * 31 + seed + (i >> 8));
  return image;
}

// Inputs of a plain download into an 8 KB chip of family 0x100 (PX11B008S8, model 0x2080), with the count
// limit, the rolling code and the writer ID on.
inline WriterDownloadInputs PlainInputs8K() {
  WriterDownloadInputs in;
  in.image = Pattern(1000, 8192);
  in.typeIndex = 0x1105;
  in.modelHigh = 0x20;
  in.modelLow = 0x80;
  in.chipName = L"PX11B008S8";
  in.transferSize = 8192;
  in.payloadLength = 1000;
  in.totalChecksum = ByteSumChecksum(in.image.data(), in.image.size());
  in.writer.write_limit_num_enable = 1;
  in.writer.write_num_max = 5000;
  in.writer.m_bRollingCodeEnable = 1;
  in.writer.m_nRollingCodeStart = 1234567;
  in.writer.writer_ID_limit_enable = 1;
  in.writer.write_id_num = 0xA1B2C3D4;
  in.writer.m_nWriterIdLength = 8;
  in.paramBlock = {'a', 'p', 'p'};
  in.dateStamp = 26121914;
  return in;
}

}  // namespace writertest
