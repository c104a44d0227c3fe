/*
 * Defines the serial assistant's options and texts, with the values they hold before loading.
 */
#include "panels/uart_assistant_state.h"

std::uint8_t g_hexDisplay = 0;
std::uint8_t g_packetDisplay = 0;
std::uint8_t g_hexSend = 0;
std::uint8_t g_autoClear = 1;
int g_sendTimerMs = 100;
int g_outTimerMs = 50;
int g_bytesPerLine = 0;

std::wstring g_rxViewText;
std::wstring g_txText;
std::wstring g_rxDataText;
