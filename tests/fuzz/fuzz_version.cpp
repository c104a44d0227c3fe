// Version strings from the programmer and the update server: parsing either gives a version that formats
// and parses back to itself (without the revision, which the text form leaves out), or throws one of the documented exceptions; comparisons stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "device/version_number.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VersionNumber v;
  try {
    v = ParseVersionNumber(text);
  } catch (const std::runtime_error&) {  // "Invalid firmware version string."
    return 0;
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  // The text form has three pieces: the revision is not written.
  const VersionNumber back = ParseVersionNumber(FormatVersionNumber(v));
  if (back.major != v.major || back.minor != v.minor || back.build != v.build || back.revision != 0) std::abort();
  if (IsVersionLower(v, v) || !IsVersionNotOlder(v, v)) std::abort();
  if (IsVersionLower(v, back) != (v < back)) std::abort();
  IsFirmwareStoreVersion(v);
  return 0;
}
