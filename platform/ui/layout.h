#pragma once
// Layout tables: res/data/layouts/<templateId>.tsv, one per dialog or page, geometry in pixels at 96 dpi.
// Lines (tab-separated; '#' starts a comment line):
//   dialog  <templateId>  -  -  <width>  <height>  <flags>  <caption English>  [<caption Chinese>]
//   <id>    <kind>        <x> <y> <w> <h>           <flags>  <text English>     [<text Chinese>]
// kind: static picture group edit button iconbutton check radio combo listbox progress tab richedit table hexview
// flags: "-" or a comma list: hidden disabled default readonly multiline vscroll hscroll password number notify
//   droplist dropdown sort center right group checked bold border sunken, and key=value pairs icon=<id>
//   limit=<chars>. Dialog flags: resizable minbox.
// Texts: a literal, or "#<n>" for string-table id n ("\#" for a literal '#'); the Chinese column may be left out
// when both languages show the same text. Escapes \n \t \\ as in the string tables.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang.h"
#include "platform/ui/types.h"

namespace ui {

struct LayoutText {
  int stringId = 0;  // > 0: from the string table
  std::wstring en, zh;
  std::wstring Get(platform::LangId lang) const;
};

struct LayoutItem {
  int id = -1;
  Kind kind = Kind::None;
  Rect rect;  // 96-dpi pixels in the client area
  std::set<std::string> flags;
  std::map<std::string, std::string> values;
  LayoutText text;
  bool HasFlag(const std::string& f) const { return flags.count(f) != 0; }
  int IntValue(const std::string& key, int def) const;
};

struct Layout {
  int templateId = 0;
  int width = 0, height = 0;  // client size at 96 dpi
  LayoutText caption;
  std::set<std::string> flags;
  std::vector<LayoutItem> items;
  std::vector<std::string> problems;  // malformed lines (the rest of the table still loads)
  const LayoutItem* Find(int id) const;
};

Layout ParseLayout(std::string_view text);
// The table of templateId from the embedded resources; nullopt when there is none.
std::optional<Layout> LoadLayout(int templateId);
// Tests: a table used for templateId instead of (or in the absence of) an embedded one; empty text removes it.
void RegisterLayoutForTesting(int templateId, std::string text);
// Every embedded layout checked: parse problems, unknown string ids, duplicate control ids (other than -1).
std::vector<std::string> LayoutProblems();
const char* KindName(Kind kind);

}  // namespace ui
