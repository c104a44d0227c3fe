#include "platform/strings.h"

#include <map>
#include <mutex>
#include <string_view>

#include "platform/text.h"
#include "platform/tsv.h"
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


const Table& TheTable() {
  static Table table;
  static std::once_flag once;
  // Threads that arrive during loading wait here. Afterwards the table is only read, so lookups
  // need no lock.
  std::call_once(once, [] {
    std::size_t count = 0;
    const EmbeddedFile* files = EmbeddedFiles(&count);
    for (std::size_t f = 0; f < count; ++f) {
      const std::string_view name(files[f].name);
      if (name.rfind("strings/", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".tsv") continue;
      const std::string_view text(reinterpret_cast<const char*>(files[f].data), files[f].size);
      ForEachTsvLine(text, [&](int lineNo, std::string_view line) {
        const auto f = SplitTsvFields(line);
        const std::string where = std::string(name) + ":" + std::to_string(lineNo);
        if (f.size() != 3) {
          table.problems.push_back(where + ": expected id, English and Chinese separated by tabs");
          return;
        }
        const std::string idText(f[0]);
        char* stop = nullptr;
        const unsigned long id = std::strtoul(idText.c_str(), &stop, 10);
        // strtoul stops at the first character it cannot use, so "12x" leaves stop at 'x' and is
        // rejected. Empty text needs its own test, since there stop already points at the
        // terminator.
        if (idText.empty() || *stop != '\0') {
          table.problems.push_back(where + ": bad id '" + idText + "'");
          return;
        }
        // Unescaping comes after the split, so an escaped tab inside a text is not taken for a
        // separator.
        Entry e{Utf8ToWide(UnescapeTsvField(f[1])), Utf8ToWide(UnescapeTsvField(f[2]))};
        // emplace keeps the first entry, so a later duplicate, even from another file, is reported
        // but does not replace it.
        if (!table.entries.emplace(static_cast<unsigned>(id), std::move(e)).second)
          table.problems.push_back(where + ": duplicate id " + idText);
      });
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
