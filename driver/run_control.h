#pragma once
// Run control with breakpoints, the breakpoint marks in the shadow, and the placeholder trace history.
#include <cstdint>

#include "driver/agdi.h"

namespace tgt {

constexpr std::uint32_t kNoTill = 0xFFFFFFFFu;
constexpr const char* kNotRealTimeText =
    "Application does not run in real time because of conditional breakpoint(s) !\n";

struct BreakCounts {
  int exec = 0;
  int cond = 0;
  int access = 0;
};

BreakCounts CountBreakpoints();
// 1 done (or nothing to do), 0 when the target refused a breakpoint.
int ArmBreakpoints(bool set, std::uint32_t till);
bool IsExecBreakAt(std::uint32_t address);
// 0 go on, 1 stop, 2 no breakpoint at pc.
int CheckBreakHit(std::uint32_t pc);
void GoWithBreaks(std::uint32_t till);

void ResetHistory();
int BuildHistory();
// Forgets the armed mark and the hit record (a new session).
void ResetRunControl();
// Before the session ends: a go or step series running on another thread is stopped on the target and left,
// waited for at most kRunEndWaitMs.
constexpr int kRunEndWaitMs = 1500;
void StopRunForSessionEnd();

}  // namespace tgt
