#pragma once
// Program-wide state of the touch link (USB and serial road) and of the serial assistant that the main dialog's
// mode switch and menus read and reset, with the main-dialog timers of those links. UI thread only. The links
// themselves belong to the touch debug and serial assistant panels.
#include <cstdint>

#include "engine/touch_link.h"

// Main-dialog timers of the touch link over serial and of the serial assistant.
inline constexpr unsigned TIMER_TOUCH_LINK = 8;   // 10 ms, the connect and disconnect handshake
inline constexpr unsigned TIMER_TOUCH_POLL = 9;   // 100 ms, the poll of the connected target
inline constexpr unsigned TIMER_TIMED_SEND = 11;  // the serial assistant's timed send
inline constexpr unsigned TIMER_PACKET_GAP = 12;  // the serial assistant's packet gap

// TouchOpration and its steps are in engine/touch_link.h.

// The disconnect request of the serial touch link.
inline constexpr std::uint8_t TOUCH_FRAME_DISCONNECT[4] = {0x55, 0x01, 0x22, 0x23};

extern std::uint8_t g_touchUsbActive;     // threshold writes go to the USB road
extern std::uint8_t g_touchUsbConnected;  // the USB road is connected (the firmware dialogs are refused)
extern std::uint8_t g_touchLinkRetries;   // handshake ticks spent in the current step

extern std::uint8_t g_timedSend;  // the serial assistant's timed send is on
extern std::uint8_t g_topmost;    // the main window stays on top while the serial assistant is shown
extern int g_rxTotal;             // bytes received since the receive view was last emptied
