/*
 * Defines the shared link and assistant state, starting at zero.
 */
#include "panels/mode_link_state.h"

std::uint8_t g_touchUsbActive = 0;
std::uint8_t g_touchUsbConnected = 0;
std::uint8_t g_touchLinkRetries = 0;
std::uint8_t g_timedSend = 0;
std::uint8_t g_topmost = 0;
int g_rxTotal = 0;
