#pragma once
// Pieces of the online program and verify tests: a recording host, chips, and run inputs over a simulated
// programmer whose target chip is blank or holds junk.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/online_program.h"
#include "tests/hid/hid_test_support.h"

namespace onlinetest {

// The tick count of the simulated bus: virtual time moves only with the programmer's reply delays.
class BusClock : public platform::Clock {
 public:
  std::uint64_t NowMs() const override { return std::uint64_t(sim::HidBus::Instance().NowMs()); }
  void SleepMs(unsigned ms) override { sim::HidBus::Instance().AdvanceMs(ms); }
};

// Records what a run shows, in order, from whichever thread it runs on.
class RecordingHost : public OnlineRunHost {
 public:
  struct Event {
    enum Kind { kLog, kBusy, kIdle, kProgress, kPowerOffButton, kVersionBox } kind;
    std::string text;  // log lines
    bool red = false;
    int value = 0;     // progress
  };

  void Log(const std::string& line, bool red) override {
    Add({Event::kLog, line, red, 0});
    if (onLog) onLog(line);
  }
  void EnterBusyUi() override {
    Add({Event::kBusy, "", false, 0});
    if (onBusy) onBusy();
  }
  void RestoreIdleUi() override { Add({Event::kIdle, "", false, 0}); }
  void SetMainProgressPos(int pos) override {
    Add({Event::kProgress, "", false, pos});
    if (onProgress) onProgress(pos);
  }
  void ShowTargetPowerOff() override { Add({Event::kPowerOffButton, "", false, 0}); }
  void ShowVersionTooLow() override { Add({Event::kVersionBox, "", false, 0}); }
  std::shared_ptr<zk::ZEMRIKTool> GetFirstZemrikTool() override {
    tool = makeTool ? makeTool() : zk::FindFirstZemrikTool();
    return tool;
  }

  platform::Clock& Clock() override { return clock_; }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Log lines, each "R: " (red) or "   " before its text.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Event& e : events())
      if (e.kind == Event::kLog) out.push_back((e.red ? "R: " : "   ") + e.text);
    return out;
  }
  int Count(Event::Kind kind) const {
    int n = 0;
    for (const Event& e : events()) n += e.kind == kind;
    return n;
  }
  std::vector<int> progress() const {
    std::vector<int> out;
    for (const Event& e : events())
      if (e.kind == Event::kProgress) out.push_back(e.value);
    return out;
  }

  std::function<void(const std::string&)> onLog;
  std::function<void()> onBusy;
  std::function<void(int)> onProgress;
  std::function<std::shared_ptr<zk::ZEMRIKTool>()> makeTool;
  std::shared_ptr<zk::ZEMRIKTool> tool;  // the programmer object of the run

 private:
  void Add(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  BusClock clock_;
};

// A chip record. family: the two family-id bytes as text; typeCode: bits 8-11 of the key.
inline McuPtr Chip(const char* family, std::uint16_t typeCode, std::uint16_t model, std::uint32_t flash,
                   std::string name = "PY3012", std::string internal = "PY3012ABCDEF") {
  auto chip = std::make_shared<MCU>(1, std::move(name), model, "family");
  chip->familyId = {std::uint8_t(family[0]), std::uint8_t(family[1])};
  chip->mcuType = typeCode;
  chip->internalName = std::move(internal);
  chip->flashSize = flash;
  return chip;
}

// A program of n bytes (never all 0xFF in a unit) in an image of the chip's capacity.
inline std::vector<std::uint8_t> Program(std::size_t n, std::size_t capacity, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> image(capacity, 0xFF);
  for (std::size_t i = 0; i < n; ++i) image[i] = std::uint8_t((i * 31 + seed) % 251);
  return image;
}

inline OnlineRunInputs Inputs(const McuPtr& chip, std::vector<std::uint8_t> image, std::uint64_t programLength) {
  OnlineRunInputs in;
  in.chip = chip;
  in.typeIndex = std::uint16_t(chip ? chip->mcuType : 0);
  in.maxFileLength = image.size();
  in.flashImage = std::move(image);
  in.programLength = programLength;
  in.payloadLength = programLength;
  in.checksum = 0x00C0FFEE;
  return in;
}

}  // namespace onlinetest
