/*
 * Builds the macro text in memory from the channel list and writes it to a file in one piece.
 */
#include "panels/touch_export.h"

#include <cstdio>

#include "device/common_helpers.h"

namespace {

// Two characters below 10: the digit and a blank.
std::string NumberField(int n) { return n >= 0 && n < 10 ? std::to_string(n) + " " : std::to_string(n); }

// Four characters below 10000: "  d ", " dd ", "ddd ", "dddd".
std::string ThresholdField(int t) {
  const std::string d = std::to_string(t);
  if (t < 0 || t >= 10000) return d;
  if (t < 10) return "  " + d + " ";
  if (t < 100) return " " + d + " ";
  if (t < 1000) return d + " ";
  return d;
}

}  // namespace

std::string TouchConfigText(const std::vector<TouchExportChannel>& channels) {
  // Channel 3 with threshold 45 gives "{TS_CH3 ,  45 }," so the columns line up.
  std::string text = "  #define KEY_SEQ       \\\r\n";
  for (const auto& c : channels)
    text += "  {TS_CH" + NumberField(c.number) + ", " + ThresholdField(c.threshold) + "},      \\\r\n";
  return text;
}

bool WriteTouchConfig(const std::string& path, const std::vector<TouchExportChannel>& channels) {
  // Binary mode keeps the CR LF pairs exactly as built.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::string text = TouchConfigText(channels);
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first, so the file is closed even after a short write; its result counts because
  // buffered bytes may fail only then.
  return std::fclose(f) == 0 && written;
}

std::string TouchConfigPath() { return GetModuleDir() + "/" + kTouchExportFileName; }
