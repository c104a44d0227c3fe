#pragma once
// The string table: res/strings/*.tsv, lines "id<TAB>English<TAB>Chinese" (escapes \n \t \\; '#' comments).
#include <optional>
#include <string>
#include <vector>

#include "platform/lang.h"

namespace platform {

// The text of id in lang: English for 1033, Chinese for every other value (the resource fallback).
// nullopt when the table has no such id.
std::optional<std::wstring> FindString(unsigned id, LangId lang);
// The same in the calling thread's UI language; "" when the id has no text.
std::wstring LoadResString(unsigned id);

// Problems found while reading the tables (duplicate ids, malformed lines); tests require it to be empty.
std::vector<std::string> StringTableProblems();

}  // namespace platform
