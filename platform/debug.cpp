/*
 * Sends trace text to an installed capture, to stderr, or to both; the mutex guards the capture,
 * and an atomic flag mirrors it so that DebugEnabled takes no lock.
 */
#include "platform/debug.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_capture;
std::atomic<bool> g_hasCapture{false};

bool EnvEnabled() {
  static const bool enabled = std::getenv("FLASHDESK_DEBUG") != nullptr;
  return enabled;
}
}  // namespace

bool DebugEnabled() { return g_hasCapture.load(std::memory_order_relaxed) || EnvEnabled(); }

void DebugOutput(const std::string& text) {
  std::function<void(const std::string&)> capture;
  {
    // The capture is copied under the lock and called after its release, so it may call
    // SetDebugCapture without deadlocking.
    std::lock_guard<std::mutex> lock(g_mutex);
    capture = g_capture;
  }
  if (capture) capture(text);
  if (EnvEnabled()) std::fputs(text.c_str(), stderr);
}

std::function<void(const std::string&)> SetDebugCapture(std::function<void(const std::string&)> capture) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_capture, capture);
  g_hasCapture = static_cast<bool>(g_capture);
  return capture;
}

}  // namespace platform
