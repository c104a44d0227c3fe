// The firmware update manifest over arbitrary text: it never fails but by its result, and a release it finds
// reads the same the second time.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/programmer_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FirmwareRelease a, b;
  const bool found = ParseFirmwareManifest(text, a);
  if (found != ParseFirmwareManifest(text, b)) __builtin_trap();
  if (found && (a.ver != b.ver || a.path != b.path || a.hash != b.hash)) __builtin_trap();
  return 0;
}
