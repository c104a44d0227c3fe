/*
 * Defines the program-wide USB device flags, all starting at 0.
 */
#include "device/hid_presence.h"

std::atomic<std::uint8_t> g_writerConnected{0};
std::atomic<std::uint8_t> g_usbProgrammerPresent{0};
std::atomic<std::uint8_t> g_writerDownloadStop{0};
