/*
 * Defines the driver's shared state with values usable before the host registers anything: host
 * pointers are null, which the senders test for, flags are clear, and port, baud and options hold
 * their defaults.
 */
#include "driver/driver_state.h"

namespace tgt {

std::atomic<AgdiHostWindow*> g_hostWindow{nullptr};
std::atomic<std::uint32_t> g_hostUserMessage{0};
std::atomic<AgdiCallback> g_hostCallback{nullptr};
std::atomic<AgdiBreakpoint**> g_breakList{nullptr};
std::atomic<std::uint32_t*> g_hostPc{nullptr};

std::atomic<bool> g_driverStopped{false};
std::atomic<bool> g_programming{false};
std::uint32_t g_featureBits = 0;
std::atomic<std::uint32_t> g_driverOptions{kDefaultOptions};
std::atomic<int> g_portNumber{kDefaultPort};
std::atomic<int> g_baud{kDefaultBaud};

std::atomic<bool> g_regsValid{false};
std::atomic<bool> g_targetRunning{false};
std::atomic<bool> g_stopRequested{false};

}  // namespace tgt
