#pragma once
// Text conversions. Narrow strings are UTF-8 throughout the program; the UI's wide string type is std::wstring.
#include <string>
#include <string_view>

namespace platform {

// Invalid UTF-8 bytes become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
// Code points that are not valid (surrogates, above U+10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

}  // namespace platform
