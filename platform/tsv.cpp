/*
 * Takes tab-separated text apart in three steps that callers chain: lines, then fields, then
 * escapes. Lines and fields are views into the caller's text, which must outlive them; only
 * unescaping makes a new string.
 */
#include "platform/tsv.h"

namespace platform {

void ForEachTsvLine(std::string_view text, const std::function<void(int, std::string_view)>& fn) {
  size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Counted before lines are skipped, so the number matches the line in the file.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    fn(lineNo, line);
  }
}

std::vector<std::string_view> SplitTsvFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  for (;;) {
    const size_t t = line.find('\t', pos);
    fields.push_back(line.substr(pos, t == std::string_view::npos ? std::string_view::npos : t - pos));
    if (t == std::string_view::npos) return fields;
    pos = t + 1;
  }
}

std::string UnescapeTsvField(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      // An unknown escape gives the character itself, which also handles "\\". A lone backslash at
      // the end is kept.
      out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace platform
