#include "platform/debug.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_capture;
}  // namespace

void DebugOutput(const std::string& text) {
  std::function<void(const std::string&)> capture;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    capture = g_capture;
  }
  if (capture) capture(text);
  static const bool enabled = std::getenv("FLASHDESK_DEBUG") != nullptr;
  if (enabled) std::fputs(text.c_str(), stderr);
}

std::function<void(const std::string&)> SetDebugCapture(std::function<void(const std::string&)> capture) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_capture, capture);
  return capture;
}

}  // namespace platform
