// The chip catalogue parser over arbitrary text: it either throws one of its documented errors or returns
// records whose index and key agree.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "engine/mcu_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const McuList list = ParseMcuCatalogue(text);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const MCU& m = *list[i];
      if (m.index != static_cast<std::int32_t>(i)) __builtin_trap();
      if ((m.GetTypeIndex() & 0xFF) != (i & 0xFF)) __builtin_trap();
      if ((m.GetTypeIndex() & 0x0F00) != (m.mcuType & 0x0F00)) __builtin_trap();
      if (m.flashSize % 1024 != 0) __builtin_trap();
    }
    GroupMcusByFamily(list);
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return 0;
}
