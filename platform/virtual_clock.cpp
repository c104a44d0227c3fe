/*
 * Keeps pending callbacks in a map sorted by (time, sequence) and runs them on the caller's thread
 * as virtual time moves. Advancing, waiting and running due events all go through RunNext, one
 * event at a time, so an event scheduled by a callback joins the same pass if it falls within the
 * limit. The timer host builds periodic timers from one-shot events that each schedule their
 * successor.
 */
#include "platform/virtual_clock.h"

namespace platform {

std::uint64_t VirtualClock::At(std::uint64_t t, std::function<void()> fn) {
  if (t < now_) t = now_;
  auto key = std::make_pair(t, seq_++);
  queue_.emplace(key, std::move(fn));
  handles_.emplace(key.second, key);
  return key.second;
}

void VirtualClock::Cancel(std::uint64_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  queue_.erase(it->second);
  handles_.erase(it);
}

bool VirtualClock::RunNext(std::uint64_t limit) {
  if (queue_.empty()) return false;
  auto it = queue_.begin();
  if (it->first.first > limit) return false;
  now_ = it->first.first;
  auto fn = std::move(it->second);
  // Both maps drop the event before fn runs, so the callback may schedule or cancel freely.
  handles_.erase(it->first.second);
  queue_.erase(it);
  fn();
  return true;
}

void VirtualClock::AdvanceBy(std::uint64_t ms) {
  const std::uint64_t end = now_ + ms;
  while (RunNext(end)) {
  }
  // With events at 30 only, AdvanceBy(50) from 0 stops at 30, then ends at 50.
  if (now_ < end) now_ = end;
}

bool VirtualClock::RunUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
  const std::uint64_t end = now_ + limitMs;
  while (!done()) {
    if (!RunNext(end)) {
      if (now_ < end) now_ = end;
      return done();
    }
  }
  return true;
}

void VirtualClock::RunDue() {
  while (RunNext(now_)) {
  }
}

VirtualTimerHost::~VirtualTimerHost() {
  for (auto& [id, t] : timers_) clock_.Cancel(t.handle);
}

void VirtualTimerHost::Arm(unsigned id) {
  auto& t = timers_.at(id);
  const std::uint64_t gen = t.generation;
  // Period 0 becomes 1 ms; re-arming at the current time would keep RunDue looping.
  t.handle = clock_.After(t.period == 0 ? 1 : t.period, [this, id, gen] {
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.generation != gen) return;
    Arm(id);  // re-arm first: the callback may kill or reset the timer
    // Runs a copy, because the callback may erase the timer that owns the original.
    auto cb = it->second.cb;
    cb(id);
  });
}

void VirtualTimerHost::SetTimer(unsigned id, unsigned periodMs, Callback cb) {
  KillTimer(id);
  timers_[id] = Timer{periodMs, std::move(cb), 0, ++generation_};
  Arm(id);
}

void VirtualTimerHost::KillTimer(unsigned id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  clock_.Cancel(it->second.handle);
  timers_.erase(it);
}

}  // namespace platform
