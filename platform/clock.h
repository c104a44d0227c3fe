#pragma once
// Clock and timer host: the stand-ins for GetTickCount/Sleep and SetTimer/KillTimer/WM_TIMER.
// Real implementations run on steady_clock and the UI event loop (platform/ui); tests use VirtualClock,
// which drives timers and scheduled deliveries from one queue, deterministically and fast.
#include <cstdint>
#include <functional>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic clock (arbitrary origin).
  virtual std::uint64_t NowMs() const = 0;
  // Blocks the caller for ms milliseconds (the virtual clock advances time and runs what falls due).
  virtual void SleepMs(unsigned ms) = 0;
};

// Timers of one window. Ids are per host, as WM_TIMER ids are per window. Callbacks run on the UI thread
// (virtual: inside VirtualClock::Advance*), never re-entered for the same id while one runs.
class TimerHost {
 public:
  using Callback = std::function<void(unsigned id)>;
  virtual ~TimerHost() = default;
  // Starts or restarts timer id with the given period; cb is called once per period until KillTimer.
  virtual void SetTimer(unsigned id, unsigned periodMs, Callback cb) = 0;
  virtual void KillTimer(unsigned id) = 0;
  virtual bool IsTimerSet(unsigned id) const = 0;
};

// The steady clock of the process.
Clock& RealClock();

}  // namespace platform
