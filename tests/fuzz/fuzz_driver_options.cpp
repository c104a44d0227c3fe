// The driver's option text from the debugger host: parsing never reads past the given size or a NUL, and
// what it formats parses back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string copy(reinterpret_cast<const char*>(data), size);  // exactly size bytes, no terminator read
  const tgt::DriverOptions o = tgt::ParseOptions(copy.data(), copy.size());
  const std::string text = tgt::FormatOptions(o.port, o.baud, o.options);
  const tgt::DriverOptions again = tgt::ParseOptions(text.c_str(), text.size() + 1);
  if (again.port != o.port || again.baud != o.baud || again.options != o.options) std::abort();
  return 0;
}
