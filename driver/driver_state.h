#pragma once
// Program-wide state of the driver. Flags that the host's threads and the reader share are atomics.
#include <atomic>
#include <cstdint>

#include "driver/agdi.h"

namespace tgt {

// Host items (AG_Init 0x3nn).
extern std::atomic<AgdiHostWindow*> g_hostWindow;
extern std::atomic<std::uint32_t> g_hostUserMessage;
extern std::atomic<AgdiCallback> g_hostCallback;
extern std::atomic<AgdiBreakpoint**> g_breakList;
extern std::atomic<std::uint32_t*> g_hostPc;

// Session.
extern std::atomic<bool> g_driverStopped;  // the session must end (uninitialise, count error)
extern std::atomic<bool> g_programming;    // the flash-download steps run: texts go as AGDI_MSG_FLASH_TEXT
extern std::uint32_t g_featureBits;        // answered by the feature query; never set
extern std::atomic<std::uint32_t> g_driverOptions;  // the "-O" word, default kDefaultOptions
extern std::atomic<int> g_portNumber;      // COMn of the link
extern std::atomic<int> g_baud;            // "-B" (the link itself always runs at kLinkBaud)

// Target state.
extern std::atomic<bool> g_regsValid;
extern std::atomic<bool> g_targetRunning;
extern std::atomic<bool> g_stopRequested;

constexpr std::uint32_t kDefaultOptions = 0x700;
constexpr int kDefaultPort = 1;
constexpr int kDefaultBaud = 1200;

}  // namespace tgt
