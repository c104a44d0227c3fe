#pragma once
// The settings file "ZEMRIK_TOOL_CONFIG.ini" in the config folder: the serial settings, the chosen chip and the
// serial-assistant options, eleven sections of one key each (Chinese names kept as the file has always had them).
// A plain record with its read and write rules, so they can be tested without the main dialog; the dialog's
// LoadSettings / SaveSettings copy between the record and its members. Also the UI baud table and the port-name
// list helpers (engine/serial_link.h). UI thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/serial_link.h"
#include "panels/uart_assistant_state.h"

namespace platform {
class IniFile;
}

// The serial-assistant options kept here (g_hexDisplay ... g_bytesPerLine) are in panels/uart_assistant_state.h.

inline constexpr char kSettingsFileName[] = "ZEMRIK_TOOL_CONFIG.ini";

// Values of the settings file. The defaults are what a missing file reads as (except mcuTypeIndex, which the
// reader replaces with the first catalogue chip's key).
struct SettingsRecord {
  int port = 1;          // COM number, 1..127
  int portIndex = 0;     // selection in the port list
  int baud = 19200;
  std::uint8_t hexDisplay = 0;
  std::uint8_t packetDisplay = 0;
  int mcuTypeIndex = 0;  // chip selection key (16 bits)
  std::uint8_t hexSend = 0;
  int outTimerMs = 50;
  int sendTimerMs = 100;
  int bytesPerLine = 0;
  std::uint8_t autoClear = 0;

  bool operator==(const SettingsRecord&) const = default;
};

// Full path of the settings file (the config folder is created when missing).
std::string SettingsFilePath();

// Reads the eleven values with their rules. portCount: entries of the port list the "INDEX" is checked against;
// firstChipKey: key of the first catalogue chip (nullopt for an empty catalogue: the key then reads as 0).
// Damaged or out-of-range values get their defaults; nothing read is ever trusted as an index.
SettingsRecord ReadSettings(const platform::IniFile& ini, int portCount, std::optional<std::uint16_t> firstChipKey);
// ReadSettings of the file at path; a missing or unreadable file reads as an empty one.
SettingsRecord LoadSettingsFile(const std::string& path, int portCount, std::optional<std::uint16_t> firstChipKey);
// The file text of a record: the eleven sections in table order, decimal values, the port as "COM%d".
platform::IniFile SettingsToIni(const SettingsRecord& s);
// Writes a fresh file atomically (an interrupted save leaves the old file or the new one). false on failure.
bool SaveSettingsFile(const std::string& path, const SettingsRecord& s);

// The flag rule of the settings file: set when n is not 0 and less than 2 (so negative numbers set it).
inline std::uint8_t FlagFromNumber(int n) { return n != 0 && n < 2 ? 1 : 0; }
