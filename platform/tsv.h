#pragma once
// The tab-separated text files of res/ (string tables, layouts, menus): LF or CR LF lines, '#' comments,
// blank lines skipped; in fields, \n \t \r and \\ are escapes.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Calls fn(lineNo, line) for every line that is neither blank nor a comment; lineNo counts from 1.
void ForEachTsvLine(std::string_view text, const std::function<void(int lineNo, std::string_view line)>& fn);
// The fields of one line, split at every tab (an empty line gives one empty field).
std::vector<std::string_view> SplitTsvFields(std::string_view line);
std::string UnescapeTsvField(std::string_view field);

}  // namespace platform
