#pragma once
// A virtual clock for tests: time moves only when the test advances it. Timers of VirtualTimerHost and
// events scheduled with At/After run in time order (ties in the order they were scheduled).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/clock.h"

namespace platform {

class VirtualClock final : public Clock {
 public:
  std::uint64_t NowMs() const override { return now_; }
  // Advances time by ms, running every event that falls due (also used by code that sleeps).
  void SleepMs(unsigned ms) override { AdvanceBy(ms); }

  // Schedules fn at absolute time t (at least now). Returns a handle for Cancel.
  std::uint64_t At(std::uint64_t t, std::function<void()> fn);
  std::uint64_t After(std::uint64_t ms, std::function<void()> fn) { return At(now_ + ms, std::move(fn)); }
  void Cancel(std::uint64_t handle);

  // Runs events until time now+ms has been reached.
  void AdvanceBy(std::uint64_t ms);
  // Runs events until done() is true or limitMs of virtual time passed; true when done() became true.
  bool RunUntil(const std::function<bool()>& done, std::uint64_t limitMs);
  // Runs the events due now (time does not move).
  void RunDue();
  bool HasPending() const { return !queue_.empty(); }

 private:
  bool RunNext(std::uint64_t limit);
  std::uint64_t now_ = 0;
  std::uint64_t seq_ = 0;
  // key: (time, sequence)
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::function<void()>> queue_;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> handles_;
};

class VirtualTimerHost final : public TimerHost {
 public:
  explicit VirtualTimerHost(VirtualClock& clock) : clock_(clock) {}
  ~VirtualTimerHost() override;
  void SetTimer(unsigned id, unsigned periodMs, Callback cb) override;
  void KillTimer(unsigned id) override;
  bool IsTimerSet(unsigned id) const override { return timers_.count(id) != 0; }

 private:
  struct Timer {
    unsigned period;
    Callback cb;
    std::uint64_t handle;
    std::uint64_t generation;
  };
  void Arm(unsigned id);
  VirtualClock& clock_;
  std::map<unsigned, Timer> timers_;
  std::uint64_t generation_ = 0;
};

}  // namespace platform
