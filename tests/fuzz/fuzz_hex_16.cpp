// The 16-bit HEX reader: both passes over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Hex16Layout layout = ScanIntelHex16(text);
  // The second pass needs the layout from the first, so it runs only when that was accepted and
  // fits; the image is then always the full 131072 bytes.
  if (layout.status == Hex16Status::kOk && layout.usedLength <= 131072) {
    const auto image = BuildIntelHex16Image(text, layout, 131072);
    if (image.size() != 131072) __builtin_trap();
  }
  return 0;
}
