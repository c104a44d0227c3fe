#pragma once
// Shared pieces of the HID tests: a fresh settings home, the thread language, captured debug lines, and a
// bus with one simulated programmer plugged in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_settings.h"
#include "platform/debug.h"
#include "tests/support/answerer.h"
#include "platform/lang.h"
#include "tests/sim/programmer/sim_hid_bus.h"
#include "tests/sim/programmer/sim_programmer.h"

namespace hidtest {

class TempHome : public test::TempHome {
 public:
  TempHome() { ReloadCipherSettings(); }
  ~TempHome() { ReloadCipherSettings(); }
};

class LangScope {
 public:
  explicit LangScope(platform::LangId lang) : old_(platform::GetThreadUILanguage()) {
    platform::SetThreadUILanguage(lang);
  }
  ~LangScope() { platform::SetThreadUILanguage(old_); }

 private:
  platform::LangId old_;
};

class DebugLines {
 public:
  DebugLines() {
    previous_ = platform::SetDebugCapture([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~DebugLines() { platform::SetDebugCapture(previous_); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string joined() const {
    std::string all;
    for (const auto& l : lines()) all += l;
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&)> previous_;
};

// Bus reset with one programmer plugged in.
class ProgrammerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::HidBus::Instance().Reset();
    programmer = std::make_shared<sim::SimProgrammer>();
    sim::HidBus::Instance().Plug(programmer);
  }
  void TearDown() override {
    EXPECT_TRUE(programmer->ProtocolErrors().empty()) << programmer->ProtocolErrors().front();
    sim::HidBus::Instance().Reset();
  }
  sim::HidBus& bus() { return sim::HidBus::Instance(); }

  TempHome home;
  LangScope lang{platform::kLangChinese};
  std::shared_ptr<sim::SimProgrammer> programmer;
};

// The plain bytes a request should carry: the given bytes, zero-filled to 64.
inline sim::Report Plain(std::vector<std::uint8_t> bytes) {
  bytes.resize(64, 0);
  return bytes;
}

}  // namespace hidtest
