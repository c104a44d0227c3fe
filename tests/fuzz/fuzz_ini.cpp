// INI parser and writer on arbitrary bytes: never crashes, and what it writes parses to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::IniFile ini = platform::IniFile::Parse(text);
  const platform::IniFile again = platform::IniFile::Parse(ini.Serialize());
  for (const auto& s : ini.Sections())
    for (const auto& k : ini.Keys(s))
      if (ini.Get(s, k) != again.Get(s, k)) std::abort();
  ini.Set("General", "LangID", "1033");
  ini.GetInt("General", "LangID", 0);
  ini.RemoveKey("General", "LangID");
  return 0;
}
