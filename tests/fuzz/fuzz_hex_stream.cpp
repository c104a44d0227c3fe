// The HEX stream reader of the firmware store over arbitrary input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "engine/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  (void)IntelHexStreamReader(in);
  return 0;
}
