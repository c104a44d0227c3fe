#include "device/device_settings.h"

#include <atomic>

#include "platform/ini_file.h"
#include "platform/profile.h"

namespace {
std::atomic<unsigned> g_generation{1};
}  // namespace

// The settings live in the program's profile (the registry stand-in in the config folder).
std::optional<std::string> ReadDeviceSetting(const std::string& section, const std::string& key) {
  platform::IniFile profile;
  if (!profile.Load(platform::ProfilePath())) return std::nullopt;
  std::optional<std::string> value = profile.Get(section, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

void ReloadCipherSettings() { g_generation.fetch_add(1); }

unsigned DeviceSettingsGeneration() { return g_generation.load(); }
