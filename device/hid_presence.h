#pragma once
// Program-wide flags of the USB devices, set by device arrival and removal and by the programmer search
// (UI thread), read by the panels and polled by the Writer download's reply thread.
#include <atomic>
#include <cstdint>

// The Writer is plugged in.
extern std::atomic<std::uint8_t> g_writerConnected;
// The programmer is plugged in: the port lists offer "USB".
extern std::atomic<std::uint8_t> g_usbProgrammerPresent;
// 1 ends the reply loop of the Writer download.
extern std::atomic<std::uint8_t> g_writerDownloadStop;
