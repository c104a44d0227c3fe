#pragma once
// Pieces of the command-line programming tests: a recording host, chips, program files.
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/mcu.h"
#include "engine/raw_file_program.h"
#include "tests/sim/programmer/sim_programmer.h"

namespace loadtest {

// Records the log text and progress of a run, from whichever thread it runs on.
class RecordingHost : public RawProgramHost {
 public:
  void Log(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
  }
  void SetProgress(int percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(percent);
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  std::vector<int> Progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
    progress_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::vector<int> progress_;
};

inline McuPtr Chip(std::array<std::uint8_t, 2> family, std::uint16_t model, std::string name = "PY3012",
                   std::string internal = "PY3012ABCDEF") {
  auto chip = std::make_shared<MCU>(0, std::move(name), model, "family");
  chip->familyId = family;
  chip->internalName = std::move(internal);
  chip->flashSize = 8192;
  return chip;
}

// n bytes with no 0xFF run, so that an unwritten cell shows.
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 3) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t((i * 37 + seed) % 251);
  return out;
}

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The command bytes of the decoded requests, in order.
inline std::vector<std::uint8_t> Cmds(const std::vector<sim::SimProgrammer::Decoded>& requests) {
  std::vector<std::uint8_t> out;
  for (const auto& r : requests) out.push_back(r.command);
  return out;
}

}  // namespace loadtest
