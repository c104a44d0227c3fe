/*
 * Turns family codes and memory sizes into the fields of the chip selection key, and reads the
 * flash class back out of a key. FlashClassFor picks the class; the three functions after it mask
 * the class out again, so a full key and a bare class give the same answer. A class without a
 * table row yields null or nullopt.
 */
#include "engine/mcu.h"

std::uint16_t ParseMcuType(std::string_view text) {
  struct Row {
    std::string_view text;
    std::uint16_t type;
  };
  static constexpr Row kRows[] = {
      {"PX10", MCU_TYPE_PX1XXX},     {"PX11", MCU_TYPE_PX11XX},     {"PY30", MCU_TYPE_PY2XXX_G0},
      {"PY31", MCU_TYPE_PY2XXX_G1},  {"PY32", MCU_TYPE_PY2XXX_G2},  {"PY33", MCU_TYPE_PY2XXX_G3},
      {"PZ4", MCU_TYPE_PZ4XXX},
  };
  for (const Row& row : kRows) {
    if (row.text == text) return row.type;
  }
  return kMcuTypeInvalid;
}

std::uint16_t FlashClassFor(std::uint32_t flashSize, std::uint32_t eepromSize) {
  switch (flashSize) {
    case 2048: return kFlashClass2K;
    // The EEPROM counts only at exactly 512 bytes: 8192 + 512 gives 0xA000, while 8192 + 1024
    // gives 0x0000, as with no EEPROM.
    case 4096: return eepromSize == kEepromImageSize ? kFlashClass4KEeprom : kFlashClass4K;
    case 8192: return eepromSize == kEepromImageSize ? kFlashClass8KEeprom : kFlashClass8K;
    case 16384: return kFlashClass16K;
    case 18432: return kFlashClass18K;
    case 32768: return kFlashClass32K;
    case 65536: return kFlashClass64K;
    case 131072: return kFlashClass128K;
    default: return kFlashClassOther;
  }
}

const FlashClassFacts* FindFlashClass(std::uint16_t keyOrClass) {
  // Key 0x1234 is cut to 0x1000 and finds the 16 KB row.
  const std::uint16_t c = TypeIndexFlashClass(keyOrClass);
  for (const FlashClassFacts& row : kFlashClassTable)
    if (row.flashClass == c) return &row;
  return nullptr;
}

std::optional<std::uint32_t> FlashCapacityFromClass(std::uint16_t keyOrClass) {
  const FlashClassFacts* row = FindFlashClass(keyOrClass);
  if (!row) return std::nullopt;
  return row->capacity;
}

bool FlashClassHasEepromImage(std::uint16_t keyOrClass) {
  const std::uint16_t c = TypeIndexFlashClass(keyOrClass);
  return c == kFlashClass4KEeprom || c == kFlashClass8KEeprom;
}
