/*
 * Runs, steps and stops the target for the host, with breakpoints. AG_GoStep marks the target as
 * running and calls Step or GoWithBreaks, which arms the breakpoints, starts the target, looks at
 * the PC where it stopped, and disarms on the way out. With conditional or access breakpoints
 * enabled it single-steps instead. A stop from another thread arrives through g_stopRequested, and
 * g_runCalls lets the session end wait until the run has been left. AG_BpInfo and AG_BreakFunc
 * change the marks of addresses and send no breakpoint commands.
 */
#include "driver/run_control.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/driver_state.h"
#include "driver/host_io.h"
#include "driver/mem_shadow.h"
#include "driver/target_commands.h"
#include "driver/target_link.h"

namespace tgt {
namespace {

constexpr int kHistorySize = 256;

BreakCounts g_counts;
// True while the breakpoints count as set on the target; arming or clearing them a second time is
// then skipped.
std::atomic<bool> g_armed{false};
// The record at the run's end address, either from the list or g_tempBreak; null means a temporary
// one has to be set.
AgdiBreakpoint* g_hitRecord = nullptr;
AgdiBreakpoint g_tempBreak{};

std::atomic<int> g_runCalls{0};  // go and step calls in progress

// Counts a go or step call while it lasts.
class RunCall {
 public:
  RunCall() { g_runCalls.fetch_add(1); }
  ~RunCall() { g_runCalls.fetch_sub(1); }
  // A copy would lower the counter once more than it was raised.
  RunCall(const RunCall&) = delete;
  RunCall& operator=(const RunCall&) = delete;
};

std::uint32_t g_history[kHistorySize];
std::atomic<int> g_historyCount{0};

AgdiBreakpoint* FirstBreakpoint() {
  AgdiBreakpoint** list = g_breakList.load();
  return list != nullptr ? *list : nullptr;
}

int TypeOf(const AgdiBreakpoint* bp) { return static_cast<int>(bp->flags & AGDI_BP_TYPE_MASK); }
bool IsEnabled(const AgdiBreakpoint* bp) { return (bp->flags & AGDI_BP_ENABLED) != 0; }
bool IsEnabledExec(const AgdiBreakpoint* bp) { return IsEnabled(bp) && TypeOf(bp) == AGDI_BP_EXEC; }

AgdiBreakpoint* ExecBreakAt(std::uint32_t address) {
  for (AgdiBreakpoint* bp = FirstBreakpoint(); bp != nullptr; bp = bp->next)
    if (IsEnabledExec(bp) && bp->address == address) return bp;
  return nullptr;
}

}  // namespace

BreakCounts CountBreakpoints() {
  BreakCounts c;
  for (AgdiBreakpoint* bp = FirstBreakpoint(); bp != nullptr; bp = bp->next) {
    if (!IsEnabled(bp)) continue;
    switch (TypeOf(bp)) {
      case AGDI_BP_EXEC: ++c.exec; break;
      case AGDI_BP_COND: ++c.cond; break;
      case AGDI_BP_ACCESS: ++c.access; break;
      default: break;
    }
  }
  return c;
}

int ArmBreakpoints(bool set, std::uint32_t till) {
  // Counted before the early return, so g_counts is fresh even when nothing is sent.
  g_counts = CountBreakpoints();
  if (set == g_armed.load()) return 1;
  // Marked before sending: if a breakpoint is refused halfway, the call that clears them must not
  // be skipped as already clear.
  g_armed.store(set);
  // With these kinds GoWithBreaks steps and checks addresses itself, so the target gets no
  // breakpoints.
  if (g_counts.cond != 0 || g_counts.access != 0) return 1;
  for (AgdiBreakpoint* bp = FirstBreakpoint(); bp != nullptr; bp = bp->next) {
    if (!IsEnabledExec(bp)) continue;
    if (bp->address == till) g_hitRecord = bp;
    if (SendBreakpoint(set, *bp) == 0) return 0;
  }
  SessionEndRule();
  return 1;
}

bool IsExecBreakAt(std::uint32_t address) { return ExecBreakAt(address) != nullptr; }

// Without a command and with count 3, the first two hits lower it to 1 and return 0, and the third
// returns 1. The count then stays at 1, so later hits stop too.
int CheckBreakHit(std::uint32_t pc) {
  AgdiBreakpoint* bp = ExecBreakAt(pc);
  if (bp == nullptr) return 2;
  if (bp->count <= 1) {  // a count of 0 behaves as 1
    // A breakpoint with a command hands it to the host and lets the run go on.
    if (bp->command != nullptr) {
      HostCallback(AGDI_CB_COMMAND, const_cast<char*>(bp->command));
      return 0;
    }
    return 1;
  }
  --bp->count;
  return 0;
}

void GoWithBreaks(std::uint32_t till) {
  g_hitRecord = nullptr;
  // A stop that came before the run began cancels it, and exchange uses the request up.
  if (g_stopRequested.exchange(false)) return;
  // Counted now, so that the first go after a conditional breakpoint was added already knows of it.
  g_counts = CountBreakpoints();
  const bool emulate = g_counts.cond != 0 || g_counts.access != 0;
  if (emulate) {
    HostMessage("%s", kNotRealTimeText);
  } else {
    // This step is made before the breakpoints are set, so the run can leave a breakpoint it
    // stands on.
    if (IsExecBreakAt(g_pcCopy.load())) Step();
    if (ArmBreakpoints(true, till) == 0) {
      g_stopRequested.store(false);
      ArmBreakpoints(false, till);  // removes those already set, and the armed mark
      return;
    }
  }

  while (!g_stopRequested.load()) {
    if (IsExecBreakAt(till) || emulate) {
      bool leave = false;
      for (;;) {
        Step();
        // The step may have changed registers and memory, so cached values are dropped before
        // anything reads them.
        Invalidate();
        g_pcCopy.store(GetPC());
        if (CheckBreakHit(g_pcCopy.load()) == 1 || g_stopRequested.load() || RunMustEnd()) {
          leave = true;
          break;
        }
        // Without emulation, stepping lasts while the PC sits on a breakpoint that lets the run
        // continue; after that the target runs by itself.
        if (!(IsExecBreakAt(g_pcCopy.load()) || emulate)) break;
      }
      if (leave) break;
    }
    bool tempSet = false;
    // A breakpoint from the list at till serves as the end point; otherwise a temporary one is set
    // for this go and removed right after it.
    if (g_hitRecord == nullptr && till != kNoTill) {
      g_tempBreak = AgdiBreakpoint{};
      g_tempBreak.flags = AGDI_BP_EXEC | AGDI_BP_ENABLED;
      g_tempBreak.count = 1;
      g_tempBreak.address = till;
      g_hitRecord = &g_tempBreak;
      if (SendBreakpoint(true, g_tempBreak) == 0) {
        g_hitRecord = nullptr;
        break;
      }
      tempSet = true;
    }
    GoCmd();
    if (tempSet) {
      SendBreakpoint(false, g_tempBreak);
      g_hitRecord = nullptr;
    }
    // Leaves without ArmBreakpoints, which would send commands to a target that is no longer
    // connected.
    if (g_driverStopped.load()) {
      SessionEndRule();
      g_armed.store(false);  // the connection is gone with its breakpoints
      return;
    }
    if (RunMustEnd()) break;
    g_pcCopy.store(GetPC());
    // 0 starts the target again, as for a count not yet used up. 1 ends the run, and so does 2,
    // which covers the temporary breakpoint and a stop at an address without one.
    if (CheckBreakHit(g_pcCopy.load()) != 0) break;
  }
  ArmBreakpoints(false, till);
}

void ResetHistory() { g_historyCount.store(0); }

int BuildHistory() {
  const int n = g_historyCount.load();
  // A filled history is kept until ResetHistory, which AG_GoStep calls after a stop, step or go.
  if (n != 0) return n;
  static const std::uint32_t kPlaceholder[11] = {0x0000, 0x0047, 0x0049, 0x004B, 0x004C, 0x0050,
                                                 0x0050, 0x0050, 0x0050, 0x0050, 0x0050};
  for (int i = 0; i < 11; ++i) g_history[i] = kPlaceholder[i];
  g_historyCount.store(10);
  return 10;
}

void ResetRunControl() {
  // A mark left from the old session would make the next ArmBreakpoints(true) return without
  // sending.
  g_armed.store(false);
  g_hitRecord = nullptr;
}

void StopRunForSessionEnd() {
  if (g_runCalls.load() == 0) return;
  // The flag goes first: a go that has not started yet sees it in GoCmd, and one under way is
  // stopped by StopExec.
  g_stopRequested.store(true);
  StopExec();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunEndWaitMs);
  // Called from inside a go or step call, this would wait the full time, as that call holds the
  // count above 0.
  while (g_runCalls.load() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace tgt

using namespace tgt;

extern "C" {

AGDI_EXPORT int AG_GoStep(uint16_t code, uint32_t count, AgdiAddr* addr) {
  if (g_driverStopped.load()) return 0;
  int result = 0;
  switch (code) {
    case AG_GOSTEP_STOP:
      g_stopRequested.store(true);
      // StopExec sends nothing once g_targetRunning is false, so that flag is cleared after it.
      StopExec();
      g_targetRunning.store(false);
      Invalidate();
      result = 1;
      break;
    case AG_GOSTEP_STEP: {
      RunCall call;
      g_targetRunning.store(true);
      for (uint32_t i = 0; i < count && !g_stopRequested.load() && !RunMustEnd(); ++i) Step();
      // A stop meant for this series must not cancel the next one.
      g_stopRequested.store(false);
      Invalidate();
      g_targetRunning.store(false);
      break;
    }
    case AG_GOSTEP_GO_TILL:
    case AG_GOSTEP_GO: {
      RunCall call;
      g_targetRunning.store(true);
      GoWithBreaks(code == AG_GOSTEP_GO_TILL && addr != nullptr ? addr->address : kNoTill);
      g_stopRequested.store(false);
      Invalidate();
      // Must be cleared before ReportPcToHost below, because GetRegs reads nothing while it is
      // set.
      g_targetRunning.store(false);
      break;
    }
    default:
      ReportPcToHost();
      return 0;
  }
  ResetHistory();
  if (g_driverStopped.load()) {
    SessionEndRule();
  } else {
    ReportPcToHost();
  }
  return result;
}

AGDI_EXPORT uint32_t AG_BpInfo(uint16_t code, AgdiAddr* addr) {
  if (g_driverStopped.load()) return 0;
  std::uint16_t word = 0;
  if (code != AG_BPINFO_DISABLE_ALL && code != AG_BPINFO_KILL_ALL) {
    if (addr == nullptr || !AttrGet(addr->address, word)) return 0x80000000u;
  }
  uint32_t result = 0;
  switch (code) {
    case AG_BPINFO_QUERY:
    case AG_BPINFO_QUERY2: return word & (kAttrBreak | kAttrBreakOff | AGDI_BP_ENABLED);
    case AG_BPINFO_DISABLE_ALL:
      // The result counts the enabled exec breakpoints, including those whose address has no mark
      // to change.
      for (AgdiBreakpoint* bp = FirstBreakpoint(); bp != nullptr; bp = bp->next) {
        if (!IsEnabledExec(bp)) continue;
        ++result;
        std::uint16_t w = 0;
        if (AttrGet(bp->address, w) && (w & kAttrBreak)) AttrUpdate(bp->address, kAttrBreak, kAttrBreakOff);
      }
      break;
    case AG_BPINFO_KILL_ALL:
      for (AgdiBreakpoint* bp = FirstBreakpoint(); bp != nullptr; bp = bp->next) {
        // Disabled breakpoints are counted and unmarked too, unlike in the disable case.
        if (TypeOf(bp) != AGDI_BP_EXEC) continue;
        ++result;
        AttrUpdate(bp->address, kAttrBreak | kAttrBreakOff, 0);
      }
      break;
    case AG_BPINFO_ENABLE:
      // Enable and disable move an existing mark, so an address without one stays unmarked;
      // AG_BPINFO_SET does not look at the old mark.
      if (word & kAttrBreakOff) AttrUpdate(addr->address, kAttrBreakOff, kAttrBreak);
      break;
    case AG_BPINFO_DISABLE:
      if (word & kAttrBreak) AttrUpdate(addr->address, kAttrBreak, kAttrBreakOff);
      break;
    case AG_BPINFO_KILL: AttrUpdate(addr->address, kAttrBreak | kAttrBreakOff, 0); break;
    case AG_BPINFO_SET: AttrUpdate(addr->address, kAttrBreakOff, kAttrBreak); break;
    default: return 0;
  }
  SessionEndRule();
  return result;
}

AGDI_EXPORT AgdiBreakpoint* AG_BreakFunc(uint16_t code, uint16_t value, AgdiAddr* addr, AgdiBreakpoint* record) {
  if (code != AG_BF_ACCEPT) {
    std::uint16_t word = 0;
    if (addr == nullptr || !AttrGet(addr->address, word)) return nullptr;
  }
  switch (code) {
    case AG_BF_ADD:
    case AG_BF_CHANGE:
      if (record == nullptr) return nullptr;
      if (IsEnabled(record))
        AttrUpdate(addr->address, kAttrBreakOff, kAttrBreak);
      else
        AttrUpdate(addr->address, kAttrBreak, kAttrBreakOff);
      SessionEndRule();
      return record;
    case AG_BF_KILL:
      AttrUpdate(addr->address, kAttrBreak | kAttrBreakOff, 0);
      SessionEndRule();
      return record;
    case AG_BF_ACCEPT:
      if (record != nullptr && TypeOf(record) == AGDI_BP_ACCESS) return nullptr;
      return record;
    default: return record;
  }
}

AGDI_EXPORT uint32_t AG_HistFunc(int code, int index, int direction) {
  switch (code) {
    case AG_HIST_NAVIGATE: {
      const int n = g_historyCount.load();
      if (n == 0) return 0;
      // With 10 entries, forward from 9 gives 10 and from 10 gives 0; backward from 1 or 0 gives
      // 0.
      if (direction != 0) return index < n ? static_cast<uint32_t>(index + 1) : 0;
      return index > 0 ? static_cast<uint32_t>(index - 1) : 0;
    }
    case AG_HIST_ENTRY:
      if (index < 0 || index >= kHistorySize) return 0;
      return g_history[index] + 0xFF000000u;
    case AG_HIST_BUILD: return g_targetRunning.load() ? 0 : static_cast<uint32_t>(BuildHistory());
    default: return 0;
  }
}

}  // extern "C"
