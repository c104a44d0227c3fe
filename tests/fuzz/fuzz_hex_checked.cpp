// The checked HEX reader (family id "32") over arbitrary text. An 02/04 base may place data far above the
// text's own size, so the image is bounded only by the reader's image limit.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "engine/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto image = ReadIntelHexText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (image.size() > kMaxHexImage) __builtin_trap();
  } catch (const std::invalid_argument&) {
  } catch (const InvalidHexFile&) {
  }
  return 0;
}
