#pragma once
// Program-wide state of the UART ISP engine: states, operations, timer ids and the globals that other parts
// of the program (mode switch, device arrival, ISP panel) read and reset. UI thread only.
#include <array>
#include <cstdint>
#include <vector>

// g_ispState values.
inline constexpr int ISP_IDLE = 0xFF;
inline constexpr int ISP_SYNC = 1;
inline constexpr int ISP_BAUD_SELECT = 2;
inline constexpr int ISP_BAUD_TEST = 3;
inline constexpr int ISP_SETUP = 4;
inline constexpr int ISP_ERASE = 5;
inline constexpr int ISP_WRITE = 6;
inline constexpr int ISP_VERIFY = 7;
inline constexpr int ISP_READ_ENABLE = 20;
inline constexpr int ISP_READ = 21;
inline constexpr int ISP_LOADER_ERASE = 60;
inline constexpr int ISP_LOADER = 61;
inline constexpr int ISP_RUN_SRAM = 90;
inline constexpr int ISP_BOX_DOWNLOAD = 100;
inline constexpr int ISP_BOX_VERIFY = 102;
inline constexpr int ISP_DL_CHIP_INFO = 200;
inline constexpr int ISP_DL_ERASE = 201;
inline constexpr int ISP_DL_WRITE = 202;
inline constexpr int ISP_DL_VERIFY = 203;
inline constexpr int ISP_DL_END = 204;
inline constexpr int ISP_DL_READ = 205;
inline constexpr int ISP_DL_INIT = 206;

// g_ispOperation values.
inline constexpr int ISP_OP_PROGRAM = 0;
inline constexpr int ISP_OP_WRITE_MODEL = 3;
inline constexpr int ISP_OP_VERIFY = 4;
inline constexpr int ISP_OP_READ = 0x14;

// Timers of the main dialog that the engine uses.
inline constexpr unsigned TIMER_COUNT_HOLD = 3;       // never armed; killed with the others
inline constexpr unsigned TIMER_ISP_SYNC = 5;         // 16 ms
inline constexpr unsigned TIMER_ISP_BAUD_SWITCH = 6;  // 10 ms
inline constexpr unsigned TIMER_ISP_BAUD_TEST = 7;    // 10 ms
inline constexpr unsigned TIMER_DL_LINK = 10;         // 100 ms; 1000 ms while 512-byte blocks are written
inline constexpr unsigned kIspSyncPeriodMs = 16;
inline constexpr unsigned kIspBaudStepPeriodMs = 10;
inline constexpr unsigned kDlLinkPeriodMs = 100;
inline constexpr unsigned kDlBlockPeriodMs = 1000;

// Messages of the main dialog handled by the engine.
inline constexpr unsigned WM_ACCUMULATE_LENGTH = 0x0400 + 9;
inline constexpr unsigned WM_STOP_OPERATION = 0x0400 + 10;

inline constexpr std::size_t kRxBufferSize = 2048;
inline constexpr std::uint32_t kRxRestartCount = 1000;  // the count restarts at 0 when above this

// The state of the run; written only through SetIspState.
extern int g_ispState;
// The one way the engine changes g_ispState: every transition is traced on the debug sink
// ("ISP state 1 -> 4").
void SetIspState(int state);
extern int g_ispOperation;
extern int g_writeType;  // 0x28 FLASH, 0x2B IFB, 0x04 XDATA
extern std::array<std::uint8_t, kRxBufferSize> g_rxBuffer;
extern std::uint32_t g_rxCount;
extern std::vector<std::uint8_t> g_readBackBuffer;  // empty: none
extern std::uint8_t g_readBackValid;
extern std::uint32_t g_opStartTick;
extern std::uint8_t g_toolAnswered;
extern std::uint8_t g_ispReadFlag;
extern std::uint8_t g_ispVerify;
extern std::uint8_t g_checkRequested;
extern int g_downloaderLink;
extern int g_downloaderProbes;
extern int g_baudSwitchStep;
extern std::uint8_t g_newBaudIndex;
extern std::uint8_t flash_all_erase_en;
extern std::array<std::uint8_t, 256> g_initIcBlock;
extern unsigned g_syncPatternIndex;
extern std::uint8_t g_blockTransferOn;
extern std::uint8_t g_blockCommand;
extern std::uint8_t g_blockRegion;
extern int g_verifyPhase;

// Back to the values at program start (tests, fuzzing).
void ResetIspGlobals();

// ISP baud table, indexes 0-12; 0 for any other index.
unsigned IspBaudFromIndex(unsigned index);
