#pragma once
// The debug sink (stand-in for OutputDebugString): developer traces go to stderr when FLASHDESK_DEBUG is set,
// and to a capture function when a test installs one.
#include <functional>
#include <string>

namespace platform {

void DebugOutput(const std::string& text);
// True when DebugOutput goes anywhere (FLASHDESK_DEBUG set or a capture installed). Cheap: callers test it
// before formatting a costly trace.
bool DebugEnabled();
// Installs (or with an empty function removes) a capture; returns the previous one.
std::function<void(const std::string&)> SetDebugCapture(std::function<void(const std::string&)> capture);

}  // namespace platform
