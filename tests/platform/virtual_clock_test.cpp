/*
 * Drives timers and one-off events on simulated time, so the tests never wait. The timer host runs
 * on the clock it is given, and callbacks run inside AdvanceBy or RunUntil with the clock standing
 * at their due time.
 */
#include "platform/virtual_clock.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(VirtualClock, RunsEventsAndTimersInTimeOrder) {
  platform::VirtualClock clock;
  platform::VirtualTimerHost timers(clock);
  std::vector<std::string> trace;
  timers.SetTimer(5, 16, [&](unsigned id) { trace.push_back("t5@" + std::to_string(clock.NowMs())); });
  clock.After(20, [&] { trace.push_back("e@20"); });
  clock.AdvanceBy(40);
  // The timer's third turn would be at 48, past the 40 that were advanced.
  EXPECT_EQ(trace, (std::vector<std::string>{"t5@16", "e@20", "t5@32"}));
  EXPECT_EQ(clock.NowMs(), 40u);
}

TEST(VirtualClock, TimerKilledOrResetInsideItsCallback) {
  platform::VirtualClock clock;
  platform::VirtualTimerHost timers(clock);
  int fired = 0;
  timers.SetTimer(1, 10, [&](unsigned id) {
    ++fired;
    timers.KillTimer(id);
  });
  clock.AdvanceBy(100);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timers.IsTimerSet(1));

  std::vector<std::uint64_t> at;
  timers.SetTimer(2, 10, [&](unsigned id) {
    at.push_back(clock.NowMs());
    if (at.size() == 1) timers.SetTimer(2, 50, [&](unsigned) { at.push_back(clock.NowMs()); });
  });
  clock.AdvanceBy(70);
  // The clock starts at 100 here. Setting timer 2 again at 110 replaces its period and callback,
  // so 160 follows and not 120.
  EXPECT_EQ(at, (std::vector<std::uint64_t>{110, 160}));
}

TEST(VirtualClock, RunUntilStopsAtConditionOrLimit) {
  platform::VirtualClock clock;
  bool flag = false;
  clock.After(30, [&] { flag = true; });
  EXPECT_TRUE(clock.RunUntil([&] { return flag; }, 100));
  EXPECT_EQ(clock.NowMs(), 30u);
  EXPECT_FALSE(clock.RunUntil([] { return false; }, 50));
  // The limit counts from the current time: 30 + 50 = 80.
  EXPECT_EQ(clock.NowMs(), 80u);
}

}  // namespace
