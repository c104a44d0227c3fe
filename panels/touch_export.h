#pragma once
// The touch configuration text "Touchconfig.TXT": a KEY_SEQ macro with one line per channel position (channel
// number and threshold), CR LF line ends, written into the program's folder.
#include <string>
#include <vector>

struct TouchExportChannel {
  int number;     // the target's channel number
  int threshold;
};

inline constexpr const char* kTouchExportFileName = "Touchconfig.TXT";

// The whole text. Numbers below 10 and thresholds below 10000 are padded to the fixed fields; larger ones
// keep every digit (the line grows).
std::string TouchConfigText(const std::vector<TouchExportChannel>& channels);

// Creates or truncates path and writes the text; false when the file cannot be created or written.
bool WriteTouchConfig(const std::string& path, const std::vector<TouchExportChannel>& channels);

// The export file's path: the running program's folder and kTouchExportFileName.
std::string TouchConfigPath();
