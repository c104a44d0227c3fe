#pragma once
// The driver's ways to the host: messages to its window, message boxes, the callback, progress.
#include <cstddef>
#include <cstdint>

namespace tgt {

constexpr std::size_t kHostTextSize = 2048;

// Sends a formatted text (at most 2048 bytes with its terminator) as AGDI_MSG_FLASH_TEXT while the flash
// download runs, else AGDI_MSG_TEXT.
void HostMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// HostMessage("*** Error: %s\n", text).
void HostError(const char* text);
// A message box "Info" with an OK button, owned by the host window.
void InfoBox(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The failure box: "*** AGDI-Error: %s ***" with text.
void AgdiErrorBox(const char* text);
// Posts AGDI_MSG_END.
void PostSessionEnd();
// Calls the host callback; 0 when none is registered.
std::intptr_t HostCallback(int code, void* arg);
// Stores the tagged PC into the host's PC variable when one is registered.
void StoreHostPc(std::uint32_t pc);

void ProgressInit(const char* label);
void ProgressSet(int percent);
void ProgressStop();

// The session-end rule: when g_driverStopped is set, disconnect and post AGDI_MSG_END.
void SessionEndRule();

}  // namespace tgt
