#pragma once
// Settings of the device layer (keys, update server), kept in the program profile (platform/profile.h).
// The one place that knows where they are stored.
#include <optional>
#include <string>

// The value of key in section of the program's settings, or nullopt when it is not set.
std::optional<std::string> ReadDeviceSetting(const std::string& section, const std::string& key);
// Drops the cached keys so that the next use reads the settings again (tests, after changing them).
void ReloadCipherSettings();
// Counts the reloads; caches of keys compare it to know when to read again.
unsigned DeviceSettingsGeneration();
