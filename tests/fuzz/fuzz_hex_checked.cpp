// The checked HEX reader (family id "32") over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "engine/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto image = ReadIntelHexText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (image.size() > 65536 + size) __builtin_trap();
  } catch (const std::invalid_argument&) {
  } catch (const InvalidHexFile&) {
  }
  return 0;
}
