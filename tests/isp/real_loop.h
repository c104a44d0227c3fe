#pragma once
// A real-time event loop for the pseudo-terminal runs without a toolkit: posted tasks (from any thread) and
// timers (steady clock, SetTimer semantics: arming again restarts the period; a late tick is not doubled) run on
// the thread that calls RunUntil, which plays the UI thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/clock.h"

namespace isp_test {

class RealLoop : public platform::TimerHost {
 public:
  void Post(std::function<void()> fn);
  void SetTimer(unsigned id, unsigned periodMs, Callback cb) override;
  void KillTimer(unsigned id) override { timers_.erase(id); }
  bool IsTimerSet(unsigned id) const override { return timers_.count(id) != 0; }
  // Runs timers and posted tasks until pred() holds (checked after each) or timeoutMs passed.
  bool RunUntil(const std::function<bool()>& pred, int timeoutMs);

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    std::chrono::milliseconds period;
    Clock::time_point due;
    Callback cb;
    std::uint64_t generation;
  };
  std::map<unsigned, Timer> timers_;
  std::uint64_t generation_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace isp_test
