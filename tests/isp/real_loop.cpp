/*
 * Brings tasks from other threads and timers together on the thread that calls RunUntil. Each
 * round fires the timers that are due, sleeps until the next timer, the deadline or a post, and
 * then runs the queued tasks. The mutex guards only the task queue, so timers must be set and
 * killed on the loop's own thread.
 */
#include "tests/isp/real_loop.h"

#include <vector>

namespace isp_test {

void RealLoop::Post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  posted_.push_back(std::move(fn));
  cv_.notify_all();
}

void RealLoop::SetTimer(unsigned id, unsigned periodMs, Callback cb) {
  const auto period = std::chrono::milliseconds(periodMs == 0 ? 1 : periodMs);
  // The new generation makes a RunUntil pass that had already listed the old timer skip it.
  timers_[id] = Timer{period, Clock::now() + period, std::move(cb), ++generation_};
}

bool RealLoop::RunUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    const auto now = Clock::now();
    if (now >= end) return pred();
    // Timers that are due, each once.
    std::vector<std::pair<unsigned, std::uint64_t>> due;
    for (const auto& [id, t] : timers_)
      if (t.due <= now) due.emplace_back(id, t.generation);
    for (const auto& [id, gen] : due) {
      auto it = timers_.find(id);
      if (it == timers_.end() || it->second.generation != gen) continue;
      it->second.due += it->second.period;
      // With a period of 10, a tick due at 100 but served at 135 would next be due at 110, so it
      // moves to 145.
      if (it->second.due <= now) it->second.due = now + it->second.period;  // no burst after a block
      // Calls a copy, since the callback may kill or re-arm its own timer and so destroy the
      // stored function.
      auto cb = it->second.cb;
      cb(id);
      if (pred()) return true;
    }
    auto next = end;
    for (const auto& [id, t] : timers_)
      if (t.due < next) next = t.due;
    std::deque<std::function<void()>> work;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_until(lock, next, [&] { return !posted_.empty(); });
      // The queue is emptied under the lock but run outside it, so a task may call Post itself;
      // what it posts waits for the next round.
      work.swap(posted_);
    }
    for (auto& w : work) {
      w();
    }
  }
  return true;
}

}  // namespace isp_test
