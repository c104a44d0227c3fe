#pragma once
// The two conversions of the HID link: device strings (wide, from hidapi) to narrow UTF-8 and back.
#include <string>

namespace zk {

// A null pointer (an absent device string) gives "".
std::string WideToNarrow(const wchar_t* text);
std::string WideToNarrow(const std::wstring& text);
std::wstring NarrowToWide(const std::string& text);

}  // namespace zk
