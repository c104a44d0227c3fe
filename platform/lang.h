#pragma once
// The thread UI language (the stand-in for SetThreadUILanguage): each thread has its own value.
#include <cstdint>

namespace platform {

using LangId = std::uint16_t;
constexpr LangId kLangChinese = 2052;
constexpr LangId kLangEnglish = 1033;

// A new thread starts with the process default (kLangChinese until SetDefaultUILanguage is called).
LangId GetThreadUILanguage();
void SetThreadUILanguage(LangId lang);
// The value new threads start with.
void SetDefaultUILanguage(LangId lang);

}  // namespace platform
