#pragma once
// Program-wide state of the serial assistant beside panels/mode_link_state.h: its options kept in the settings
// file (read and written by the main dialog's LoadSettings / SaveSettings) and its texts. UI thread only.
#include <cstdint>
#include <string>

// Options kept in the settings file (values before loading as given here).
extern std::uint8_t g_hexDisplay;     // "HexDis", initially 0: received bytes shown as "%02X "
extern std::uint8_t g_packetDisplay;  // "PackageDis", initially 0: received bytes in time-stamped packets
extern std::uint8_t g_hexSend;        // "HexSend", initially 0: the send text is hex pairs
extern std::uint8_t g_autoClear;      // "AutoClear", initially 1: the receive view emptied at 500 lines
extern int g_sendTimerMs;             // "SendTimer", initially 100: period of the timed send
extern int g_outTimerMs;              // "OutTimer", initially 50: a gap of this many ms starts a new packet
extern int g_bytesPerLine;            // "RecDisNum", initially 0 (no line breaks): hex bytes per receive line

// Texts: a copy of the receive view's text (set on emptying and on save), the send text last read from the
// send box, and every received byte in its display form since the last emptying (what a save writes).
extern std::wstring g_rxViewText;
extern std::wstring g_txText;
extern std::wstring g_rxDataText;
