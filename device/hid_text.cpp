/*
 * Adapts the platform's UTF-8 conversions to HID device strings.
 */
#include "device/hid_text.h"

#include "platform/text.h"

namespace zk {

std::string WideToNarrow(const wchar_t* text) {
  if (text == nullptr) return std::string();
  return platform::WideToUtf8(text);
}

// Uses the pointer form, so text ends at its first zero character.
std::string WideToNarrow(const std::wstring& text) { return WideToNarrow(text.c_str()); }

std::wstring NarrowToWide(const std::string& text) { return platform::Utf8ToWide(text); }

}  // namespace zk
