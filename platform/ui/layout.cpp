/*
 * Parses tab-separated layout tables into Layout values and picks their texts by language.
 * ParseLayout works line by line: a malformed line adds a message to problems and is skipped, so a
 * damaged table still loads and only that list tells. LoadLayout takes a table registered for
 * tests before the embedded one. LayoutProblems runs the same parser over the embedded layouts and
 * adds checks that need the whole table, its file name or the string table.
 */
#include "platform/ui/layout.h"

#include <cstdlib>

#include "platform/resources.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "platform/tsv.h"
#include "res/embedded.h"

namespace ui {
namespace {

struct KindEntry {
  const char* name;
  Kind kind;
};
// Used in both directions, by ParseLayout and KindName. A kind without an entry is rejected in
// tables and named "none".
constexpr KindEntry kKinds[] = {
    {"static", Kind::Static},   {"picture", Kind::Picture},   {"group", Kind::Group},
    {"edit", Kind::Edit},       {"button", Kind::Button},     {"iconbutton", Kind::IconButton},
    {"check", Kind::Check},     {"radio", Kind::Radio},       {"combo", Kind::Combo},
    {"listbox", Kind::ListBox}, {"progress", Kind::Progress}, {"tab", Kind::Tab},
    {"richedit", Kind::RichEdit}, {"table", Kind::Table},     {"hexview", Kind::HexView},
};


// Leaves *out unchanged on failure, so callers can keep a default there.
bool ParseInt(std::string_view s, int* out) {
  // Nine characters, sign included, cannot overflow an int: the largest value is 999999999.
  if (s.empty() || s.size() > 9) return false;
  std::string t(s);
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // The whole text must be a number: "12px" stops at 'p' and fails.
  if (*end != '\0') return false;
  *out = static_cast<int>(v);
  return true;
}

LayoutText ParseText(std::string_view en, std::optional<std::string_view> zh) {
  LayoutText t;
  // A lone "-" means no text, but with a Chinese column it is a literal hyphen.
  if (en == "-" && !zh) return t;
  // "#120" becomes string id 120. "#0", "#abc" or a line with a Chinese column falls through and
  // stays literal text.
  if (en.size() > 1 && en[0] == '#' && !zh) {
    int id = 0;
    if (ParseInt(en.substr(1), &id) && id > 0) {
      t.stringId = id;
      return t;
    }
  }
  auto lit = [](std::string_view s) {
    // The backslash of "\#" is dropped before unescaping, so the text starts with a plain '#'.
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '#') s.remove_prefix(1);
    return platform::Utf8ToWide(platform::UnescapeTsvField(s));
  };
  t.en = lit(en);
  t.zh = zh ? lit(*zh) : t.en;
  return t;
}

// Splits at commas: "hidden,limit=20" adds the flag hidden and the value limit = "20". Empty
// pieces are skipped, and a repeated key keeps its last value.
void ParseFlags(std::string_view s, std::set<std::string>* flags, std::map<std::string, std::string>* values) {
  if (s == "-" || s.empty()) return;
  size_t pos = 0;
  // The last piece sets c to the size, so pos becomes size + 1 and ends the loop.
  while (pos <= s.size()) {
    size_t c = s.find(',', pos);
    if (c == std::string_view::npos) c = s.size();
    const std::string_view f = s.substr(pos, c - pos);
    if (!f.empty()) {
      const size_t eq = f.find('=');
      if (eq == std::string_view::npos)
        flags->insert(std::string(f));
      else
        (*values)[std::string(f.substr(0, eq))] = std::string(f.substr(eq + 1));
    }
    pos = c + 1;
  }
}

}  // namespace

std::wstring LayoutText::Get(platform::LangId lang) const {
  // A string id takes precedence over the literals; an id that is not found gives an empty text.
  if (stringId > 0) return platform::FindString(static_cast<unsigned>(stringId), lang).value_or(L"");
  return lang == platform::kLangEnglish ? en : zh;
}

int LayoutItem::IntValue(const std::string& key, int def) const {
  const auto it = values.find(key);
  int v = 0;
  // The default covers both a missing key and a value that is not a number.
  return it != values.end() && ParseInt(it->second, &v) ? v : def;
}

// Returns the first match, as a pointer into items that is valid only while the vector is
// unchanged.
const LayoutItem* Layout::Find(int id) const {
  for (const auto& i : items)
    if (i.id == id) return &i;
  return nullptr;
}

const char* KindName(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k.name;
  return "none";
}

Layout ParseLayout(std::string_view text) {
  Layout layout;
  platform::ForEachTsvLine(text, [&](int lineNo, std::string_view line) {
    const auto f = platform::SplitTsvFields(line);
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (f.size() < 8 || f.size() > 9) {
      layout.problems.push_back(where + "expected 8 or 9 tab-separated fields");
      return;
    }
    const std::optional<std::string_view> zh = f.size() == 9 ? std::optional<std::string_view>(f[8]) : std::nullopt;
    if (f[0] == "dialog") {
      int id = 0, w = 0, h = 0;
      // A dialog needs a positive size, while a control below may have zero width or height.
      if (!ParseInt(f[1], &id) || !ParseInt(f[4], &w) || !ParseInt(f[5], &h) || w <= 0 || h <= 0) {
        layout.problems.push_back(where + "bad dialog line");
        return;
      }
      layout.templateId = id;
      layout.width = w;
      layout.height = h;
      // Key=value pairs on the dialog line are parsed but not kept.
      std::map<std::string, std::string> unused;
      ParseFlags(f[6], &layout.flags, &unused);
      layout.caption = ParseText(f[7], zh);
      return;
    }
    LayoutItem item;
    int x = 0, y = 0, w = 0, h = 0;
    if (!ParseInt(f[0], &item.id) || !ParseInt(f[2], &x) || !ParseInt(f[3], &y) || !ParseInt(f[4], &w) ||
        !ParseInt(f[5], &h) || w < 0 || h < 0) {
      layout.problems.push_back(where + "bad id or geometry");
      return;
    }
    // Without a match the kind stays None, which the next check reports.
    for (const auto& k : kKinds)
      if (f[1] == k.name) item.kind = k.kind;
    if (item.kind == Kind::None) {
      layout.problems.push_back(where + "unknown kind '" + std::string(f[1]) + "'");
      return;
    }
    item.rect = Rect::FromSize(x, y, w, h);
    ParseFlags(f[6], &item.flags, &item.values);
    item.text = ParseText(f[7], zh);
    layout.items.push_back(std::move(item));
  });
  // The width is set only by an accepted dialog line, so a rejected one is reported here as well.
  if (layout.width <= 0) layout.problems.push_back("no dialog line");
  return layout;
}

namespace {
// A static inside the function is built on first use, whatever the order of other static
// initialisation.
std::map<int, std::string>& TestLayouts() {
  static std::map<int, std::string> m;
  return m;
}
}  // namespace

void RegisterLayoutForTesting(int templateId, std::string text) {
  if (text.empty())
    TestLayouts().erase(templateId);
  else
    TestLayouts()[templateId] = std::move(text);
}

std::optional<Layout> LoadLayout(int templateId) {
  if (const auto it = TestLayouts().find(templateId); it != TestLayouts().end()) {
    Layout l = ParseLayout(it->second);
    // A table without a usable dialog line gets the requested id; a different nonzero id is kept.
    if (l.templateId == 0) l.templateId = templateId;
    return l;
  }
  const auto data = platform::ResourceData("data/layouts/" + std::to_string(templateId) + ".tsv");
  // nullopt means only that the table is absent; a malformed one is returned with its problems.
  if (!data) return std::nullopt;
  Layout l = ParseLayout(*data);
  if (l.templateId == 0) l.templateId = templateId;
  return l;
}

std::vector<std::string> LayoutProblems() {
  std::vector<std::string> problems;
  std::size_t count = 0;
  const EmbeddedFile* files = EmbeddedFiles(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name(files[i].name);
    if (name.rfind("data/layouts/", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".tsv") continue;
    const Layout l = ParseLayout(std::string_view(reinterpret_cast<const char*>(files[i].data), files[i].size));
    for (const auto& p : l.problems) problems.push_back(name + ": " + p);
    // 13 is the length of "data/layouts/" and 17 adds ".tsv": the 20 characters of
    // "data/layouts/101.tsv" leave three, "101".
    const std::string stem = name.substr(13, name.size() - 17);
    if (std::to_string(l.templateId) != stem) problems.push_back(name + ": dialog id differs from the file name");
    auto checkText = [&](const LayoutText& t, const std::string& what) {
      if (t.stringId > 0 && !platform::FindString(static_cast<unsigned>(t.stringId), platform::kLangEnglish))
        problems.push_back(name + ": " + what + " uses unknown string " + std::to_string(t.stringId));
    };
    checkText(l.caption, "caption");
    std::set<int> seen;
    for (const auto& it : l.items) {
      checkText(it.text, "control " + std::to_string(it.id));
      // Controls with id -1 may repeat; for other ids a failed insert means a duplicate.
      if (it.id != -1 && !seen.insert(it.id).second)
        problems.push_back(name + ": duplicate control id " + std::to_string(it.id));
    }
  }
  return problems;
}

}  // namespace ui
