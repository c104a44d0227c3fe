#include "platform/strings.h"

#include <map>
#include <mutex>
#include <string_view>

#include "platform/text.h"
#include "res/embedded.h"

namespace platform {
namespace {

struct Entry {
  std::wstring en, zh;
};

struct Table {
  std::map<unsigned, Entry> entries;
  std::vector<std::string> problems;
};

std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

const Table& TheTable() {
  static Table table;
  static std::once_flag once;
  std::call_once(once, [] {
    std::size_t count = 0;
    const EmbeddedFile* files = EmbeddedFiles(&count);
    for (std::size_t f = 0; f < count; ++f) {
      const std::string_view name(files[f].name);
      if (name.rfind("strings/", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".tsv") continue;
      const std::string_view text(reinterpret_cast<const char*>(files[f].data), files[f].size);
      size_t pos = 0;
      int lineNo = 0;
      while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const size_t t1 = line.find('\t');
        const size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        const std::string where = std::string(name) + ":" + std::to_string(lineNo);
        if (t2 == std::string_view::npos || line.find('\t', t2 + 1) != std::string_view::npos) {
          table.problems.push_back(where + ": expected id, English and Chinese separated by tabs");
          continue;
        }
        const std::string idText(line.substr(0, t1));
        char* stop = nullptr;
        const unsigned long id = std::strtoul(idText.c_str(), &stop, 10);
        if (idText.empty() || *stop != '\0') {
          table.problems.push_back(where + ": bad id '" + idText + "'");
          continue;
        }
        Entry e{Utf8ToWide(Unescape(line.substr(t1 + 1, t2 - t1 - 1))), Utf8ToWide(Unescape(line.substr(t2 + 1)))};
        if (!table.entries.emplace(static_cast<unsigned>(id), std::move(e)).second)
          table.problems.push_back(where + ": duplicate id " + idText);
      }
    }
  });
  return table;
}

}  // namespace

std::optional<std::wstring> FindString(unsigned id, LangId lang) {
  const auto& t = TheTable();
  const auto it = t.entries.find(id);
  if (it == t.entries.end()) return std::nullopt;
  return lang == kLangEnglish ? it->second.en : it->second.zh;
}

std::wstring LoadResString(unsigned id) { return FindString(id, GetThreadUILanguage()).value_or(L""); }

std::vector<std::string> StringTableProblems() { return TheTable().problems; }

}  // namespace platform
