/*
 * Carries text, boxes, progress and the end-of-session notice from the driver to the host. Each
 * path loads the registered pointer once, tests it and uses that same copy, so an unregistered
 * host is skipped; only boxes then fall back to debug output. HostError goes through HostMessage
 * and AgdiErrorBox through InfoBox, so they share the same text limit.
 */
#include "driver/host_io.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "driver/driver_state.h"
#include "driver/target_link.h"
#include "platform/debug.h"

namespace tgt {
namespace {

AgdiProgress g_progress{0, 0, 0, 100, ""};

void SendText(const char* text) {
  AgdiHostWindow* w = g_hostWindow.load();
  if (w == nullptr || w->send == nullptr) return;
  const uintptr_t code = g_programming.load() ? AGDI_MSG_FLASH_TEXT : AGDI_MSG_TEXT;
  w->send(w, g_hostUserMessage.load(), code, reinterpret_cast<intptr_t>(text));
}

void ShowBox(const char* text) {
  AgdiHostWindow* w = g_hostWindow.load();
  if (w != nullptr && w->message_box != nullptr) {
    w->message_box(w, text, "Info");
    return;
  }
  platform::DebugOutput(std::string("Tgtlink: ") + text + "\n");
}

}  // namespace

// Longer text is cut to the buffer. The buffer is local, so the pointer passed to the host is
// valid only until send returns.
void HostMessage(const char* format, ...) {
  char text[kHostTextSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  SendText(text);
}

void HostError(const char* text) { HostMessage("*** Error: %s\n", text); }

void InfoBox(const char* format, ...) {
  char text[kHostTextSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ShowBox(text);
}

void AgdiErrorBox(const char* text) { InfoBox("*** AGDI-Error: %s ***", text); }

void PostSessionEnd() {
  AgdiHostWindow* w = g_hostWindow.load();
  if (w == nullptr || w->post == nullptr) return;
  w->post(w, g_hostUserMessage.load(), AGDI_MSG_END, 0);
}

std::intptr_t HostCallback(int code, void* arg) {
  AgdiCallback cb = g_hostCallback.load();
  return cb != nullptr ? cb(code, arg) : 0;
}

void StoreHostPc(std::uint32_t pc) {
  if (std::uint32_t* p = g_hostPc.load()) *p = pc;
}

void ProgressInit(const char* label) {
  // Later set and stop calls reuse this record with its label pointer, so the label must stay
  // alive until ProgressStop.
  g_progress = AgdiProgress{AGDI_PROGRESS_START, 0, 0, 100, label};
  HostCallback(AGDI_CB_PROGRESS, &g_progress);
}

void ProgressSet(int percent) {
  g_progress.job = AGDI_PROGRESS_SET;
  g_progress.position = percent > 100 ? 100 : percent;
  HostCallback(AGDI_CB_PROGRESS, &g_progress);
}

void ProgressStop() {
  g_progress.job = AGDI_PROGRESS_STOP;
  HostCallback(AGDI_CB_PROGRESS, &g_progress);
}

// Does nothing until the stop flag is set; as the flag stays set, each later call disconnects and
// posts again.
void SessionEndRule() {
  if (!g_driverStopped.load()) return;
  DisconnectTarget();
  PostSessionEnd();
}

}  // namespace tgt
