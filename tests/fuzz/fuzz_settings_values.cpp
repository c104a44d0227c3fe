// Settings values, not only the INI syntax: the main window's settings file and the profile's device settings
// with arbitrary values. The settings read back from what they write are the same (every damaged value got a
// valid default), and the cipher key read from the profile is taken or refused, never half-read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "device/aes.h"
#include "device/device_settings.h"
#include "platform/ini_file.h"
#include "platform/profile.h"

namespace {

bool Init() {
  char tmpl[] = "/tmp/fuzz-settings-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  setenv("FLASHDESK_HOME", d != nullptr ? d : "/tmp", 1);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = Init();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::IniFile ini = platform::IniFile::Parse(text);
  for (const int ports : {0, 3}) {
    for (const bool chips : {false, true}) {
      const std::optional<std::uint16_t> firstChip = chips ? std::optional<std::uint16_t>(0x0102) : std::nullopt;
      const SettingsRecord r = ReadSettings(ini, ports, firstChip);
      const SettingsRecord again = ReadSettings(SettingsToIni(r), ports, firstChip);
      if (!(again == r)) std::abort();
    }
  }
  {
    std::ofstream(platform::ProfilePath(), std::ios::binary | std::ios::trunc).write(text.data(),
                                                                                     std::streamsize(text.size()));
  }
  ReloadCipherSettings();
  ProgramAesKey();
  ReadDeviceSetting("UpdateServer", "Port");
  return 0;
}
