#pragma once
// Installs a debug-trace capture for a scope: the previous capture comes back when the guard ends, also when
// an assertion leaves the test early (a capture left behind would point into the finished test's frame).
//
//   std::string trace;
//   test::ScopedDebugCapture capture([&](const std::string& s) { trace += s; });
//   ... code that traces ...
//   capture.Restore();  // optional: before checking what was captured
#include <functional>
#include <string>
#include <utility>

#include "platform/debug.h"

namespace test {

class ScopedDebugCapture {
 public:
  explicit ScopedDebugCapture(std::function<void(const std::string&)> capture)
      : previous_(platform::SetDebugCapture(std::move(capture))) {}
  ~ScopedDebugCapture() { Restore(); }
  ScopedDebugCapture(const ScopedDebugCapture&) = delete;
  ScopedDebugCapture& operator=(const ScopedDebugCapture&) = delete;

  void Restore() {
    if (restored_) return;
    restored_ = true;
    platform::SetDebugCapture(std::move(previous_));
  }

 private:
  std::function<void(const std::string&)> previous_;
  bool restored_ = false;
};

}  // namespace test
