#include "device/version_number.h"

#include <stdexcept>
#include <vector>

#include "device/common_helpers.h"

VersionNumber ParseVersionNumber(const std::string& text) {
  std::vector<std::string> pieces;
  SplitString(text, ".", pieces);
  if (pieces.size() != 3 && pieces.size() != 4) throw std::runtime_error("Invalid firmware version string.");
  VersionNumber v;
  v.major = std::stoi(pieces[0]);
  v.minor = std::stoi(pieces[1]);
  v.build = std::stoi(pieces[2]);
  // A three-part text gets revision 0, so "1.0.2" ranks below 1.0.2.5.
  v.revision = pieces.size() == 4 ? std::stoi(pieces[3]) : 0;
  return v;
}

std::string FormatVersionNumber(const VersionNumber& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

bool IsVersionNotOlder(const VersionNumber& a, const VersionNumber& b) { return a >= b; }
bool IsVersionLower(const VersionNumber& a, const VersionNumber& b) { return a < b; }
bool IsFirmwareStoreVersion(const VersionNumber& a) { return a == kFirmwareStoreVersion; }

VersionNumber GetOwnProductVersion() {
#if defined(FLASHDESK_VERSION_MAJOR)
  // "+ 0" keeps an empty definition (a version with fewer parts) at 0.
  return VersionNumber{FLASHDESK_VERSION_MAJOR + 0, FLASHDESK_VERSION_MINOR + 0, FLASHDESK_VERSION_PATCH + 0,
                       FLASHDESK_VERSION_TWEAK + 0};
#else
  return VersionNumber{};
#endif
}
