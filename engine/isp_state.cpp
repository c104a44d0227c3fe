/*
 * Holds the globals of an ISP run, the setter for the run state and a full reset. g_ispState is
 * changed through SetIspState, so its transitions reach the debug output. ResetIspGlobals repeats
 * the starting values by hand, so a changed initializer or a new global here needs the same change
 * there.
 */
#include "engine/isp_state.h"

#include <algorithm>
#include <string>

#include "engine/isp_constants.h"
#include "platform/debug.h"

int g_ispState = ISP_IDLE;

void SetIspState(int state) {
  // A repeated state is stored without a trace. The text is built before the assignment because it
  // needs the old value.
  if (state != g_ispState && platform::DebugEnabled())
    platform::DebugOutput("ISP state " + std::to_string(g_ispState) + " -> " + std::to_string(state) + "\n");
  g_ispState = state;
}
int g_ispOperation = ISP_OP_PROGRAM;
int g_writeType = 0x28;
std::array<std::uint8_t, kRxBufferSize> g_rxBuffer{};
std::uint32_t g_rxCount = 0;
std::vector<std::uint8_t> g_readBackBuffer;
std::uint8_t g_readBackValid = 0;
std::uint32_t g_opStartTick = 0;
std::uint8_t g_toolAnswered = 0;
std::uint8_t g_ispReadFlag = 0;
std::uint8_t g_ispVerify = 0;
std::uint8_t g_checkRequested = 1;
int g_downloaderLink = 0;
int g_downloaderProbes = 0;
int g_baudSwitchStep = 0;
std::uint8_t g_newBaudIndex = 4;
std::uint8_t flash_all_erase_en = 0;
std::array<std::uint8_t, 256> g_initIcBlock = [] {
  std::array<std::uint8_t, 256> b;
  b.fill(0xFF);
  // std::copy has no bound of its own: kInitIcBlockStart must fit in the 256 bytes, and what it
  // leaves uncovered stays 0xFF.
  std::copy(isp_proto::kInitIcBlockStart.begin(), isp_proto::kInitIcBlockStart.end(), b.begin());
  return b;
}();
unsigned g_syncPatternIndex = 0;
std::uint8_t g_blockTransferOn = 0;
std::uint8_t g_blockCommand = 0;
std::uint8_t g_blockRegion = 0;
int g_verifyPhase = 0;

void ResetIspGlobals() {
  SetIspState(ISP_IDLE);
  g_ispOperation = ISP_OP_PROGRAM;
  g_writeType = 0x28;
  g_rxBuffer.fill(0);
  g_rxCount = 0;
  g_readBackBuffer.clear();
  g_readBackValid = 0;
  g_opStartTick = 0;
  g_toolAnswered = 0;
  g_ispReadFlag = 0;
  g_ispVerify = 0;
  g_checkRequested = 1;
  g_downloaderLink = 0;
  g_downloaderProbes = 0;
  g_baudSwitchStep = 0;
  g_newBaudIndex = 4;
  flash_all_erase_en = 0;
  g_initIcBlock.fill(0xFF);
  std::copy(isp_proto::kInitIcBlockStart.begin(), isp_proto::kInitIcBlockStart.end(), g_initIcBlock.begin());
  g_syncPatternIndex = 0;
  g_blockTransferOn = 0;
  g_blockCommand = 0;
  g_blockRegion = 0;
  g_verifyPhase = 0;
}

unsigned IspBaudFromIndex(unsigned index) {
  static constexpr unsigned kTable[] = {600,   1200,   2400,   4800,   9600,   19200,  38400,
                                        57600, 115200, 256000, 460800, 921600, 1000000};
  // Index 4, the value g_newBaudIndex starts with, gives 9600; index 13 is the first past the end
  // and gives 0.
  return index < std::size(kTable) ? kTable[index] : 0;
}
