// The named string ids (res/string_ids.h) against the string tables: every name has its text in both languages,
// and no id is named twice.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/strings.h"
#include "res/string_ids.h"

namespace {

// name -> id, as the header writes them.
std::map<std::string, unsigned> NamedIds() {
  std::ifstream in(FLASHDESK_SOURCE_DIR "/res/string_ids.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::regex def(R"(inline constexpr unsigned (\w+) = (\d+);)");
  std::map<std::string, unsigned> ids;
  for (std::sregex_iterator it(s.begin(), s.end(), def), end; it != end; ++it) {
    const bool fresh = ids.emplace((*it)[1].str(), static_cast<unsigned>(std::stoul((*it)[2].str()))).second;
    EXPECT_TRUE(fresh) << (*it)[1].str() << " is defined twice";
  }
  return ids;
}

TEST(StringIds, EveryNameHasItsTextInBothLanguages) {
  const std::map<std::string, unsigned> ids = NamedIds();
  // The reading above sees what the compiler sees.
  ASSERT_EQ(ids.count("kTextTip"), 1u);
  EXPECT_EQ(ids.at("kTextTip"), kTextTip);
  EXPECT_EQ(ids.at("kTextPreviousRunEnding"), kTextPreviousRunEnding);
  EXPECT_TRUE(platform::StringTableProblems().empty());
  for (const auto& [name, id] : ids) {
    for (platform::LangId lang : {platform::kLangEnglish, platform::kLangChinese}) {
      const std::optional<std::wstring> text = platform::FindString(id, lang);
      EXPECT_TRUE(text && !text->empty()) << name << " = " << id << " has no text in language " << lang;
    }
  }
}

TEST(StringIds, NoIdHasTwoNames) {
  std::map<unsigned, std::string> byId;
  for (const auto& [name, id] : NamedIds()) {
    const auto [it, fresh] = byId.emplace(id, name);
    EXPECT_TRUE(fresh) << id << " is named both " << it->second << " and " << name;
  }
}

}  // namespace
