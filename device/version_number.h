#pragma once
// Four-part version numbers of the programmer firmware and of the program.
#include <compare>
#include <cstdint>
#include <string>

struct VersionNumber {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
  std::int32_t revision = 0;

  // Lexicographic on (major, minor, build, revision), signed.
  friend auto operator<=>(const VersionNumber&, const VersionNumber&) = default;
};

inline constexpr VersionNumber kUsbProgramMinVersion{1, 0, 2, 0};  // online program and verify
inline constexpr VersionNumber kFirmwareStoreVersion{1, 0, 2, 5};  // firmware store works from here

// Pieces split at '.', empty pieces skipped. Not 3 or 4 pieces: std::runtime_error
// "Invalid firmware version string."; each piece like std::stoi (std::invalid_argument, std::out_of_range).
VersionNumber ParseVersionNumber(const std::string& text);
// "major.minor.build"; the revision is not shown.
std::string FormatVersionNumber(const VersionNumber& v);
bool IsVersionNotOlder(const VersionNumber& a, const VersionNumber& b);  // a >= b
bool IsVersionLower(const VersionNumber& a, const VersionNumber& b);     // a < b
bool IsFirmwareStoreVersion(const VersionNumber& a);                     // a == kFirmwareStoreVersion
// The program's product version (set in CMake); 0.0.0.0 means unknown.
VersionNumber GetOwnProductVersion();
