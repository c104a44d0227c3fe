#pragma once
// One chip model of the catalogue, the family type codes, the flash-size classes and the 16-bit chip
// selection key MCU_type_index = flash class (bits 12-15) | type code (bits 8-11) | index & 0xFF (bits 0-7).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/tea.h"

// Type codes of the families (bits 8-11 of the key).
inline constexpr std::uint16_t MCU_TYPE_PX1XXX = 0x000;      // "PX10"
inline constexpr std::uint16_t MCU_TYPE_PX11XX = 0x100;      // "PX11"
inline constexpr std::uint16_t MCU_TYPE_PY2XXX_G0 = 0x200;   // "PY30"
inline constexpr std::uint16_t MCU_TYPE_PY2XXX_G1 = 0x300;   // "PY31"
inline constexpr std::uint16_t MCU_TYPE_PY2XXX_G2 = 0x400;   // "PY32"
inline constexpr std::uint16_t MCU_TYPE_PY2XXX_G3 = 0x500;   // "PY33"
inline constexpr std::uint16_t MCU_TYPE_PZ4XXX = 0x800;      // "PZ4": 512-byte blocks, 4 KB boot area
inline constexpr std::uint16_t kMcuTypeInvalid = 0xFFFF;

// Type code of a family code text (exact, case-sensitive), else kMcuTypeInvalid.
std::uint16_t ParseMcuType(std::string_view text);

// Flash-size classes (bits 12-15 of the key).
inline constexpr std::uint16_t kFlashClass8K = 0x0000;         // 8 KB without the 512-byte EEPROM
inline constexpr std::uint16_t kFlashClass16K = 0x1000;
inline constexpr std::uint16_t kFlashClass32K = 0x2000;
inline constexpr std::uint16_t kFlashClass64K = 0x3000;
inline constexpr std::uint16_t kFlashClass128K = 0x4000;
inline constexpr std::uint16_t kFlashClass18K = 0x5000;
inline constexpr std::uint16_t kFlashClass4K = 0x6000;         // 4 KB without the 512-byte EEPROM
inline constexpr std::uint16_t kFlashClass2K = 0x7000;         // no capacity is decoded from it
inline constexpr std::uint16_t kFlashClassOther = 0x8000;      // any other size; no capacity decoded
inline constexpr std::uint16_t kFlashClass4KEeprom = 0x9000;   // 4 KB + 512-byte EEPROM
inline constexpr std::uint16_t kFlashClass8KEeprom = 0xA000;   // 8 KB + 512-byte EEPROM
inline constexpr std::uint32_t kEepromImageSize = 512;         // EEPROM image after the flash in a program file

// What each flash class fixes, one row per class. 0 in a column: the class has no such value. capacity: flash
// bytes of the class; bufferPage: bytes a buffer page shows; readBlocks: 128-byte blocks a FLASH read asks for;
// readLength: bytes the read keeps; compareLength: bytes the Verify button compares.
struct FlashClassFacts {
  std::uint16_t flashClass;
  std::uint32_t capacity;
  std::uint32_t bufferPage;
  int readBlocks;
  std::uint32_t readLength;
  std::uint32_t compareLength;
};
inline constexpr FlashClassFacts kFlashClassTable[] = {
    // class             capacity  bufferPage  readBlocks  readLength  compareLength
    {kFlashClass8K,      8192,     8192,       64,         8192,       8192},
    {kFlashClass16K,     16384,    16384,      128,        16384,      16384},
    {kFlashClass32K,     32768,    32768,      256,        32768,      32768},
    {kFlashClass64K,     65536,    65536,      512,        65536,      65536},
    {kFlashClass128K,    131072,   131072,     0,          0,          0},  // read and compared by its own road
    {kFlashClass18K,     18432,    18432,      144,        18432,      18432},
    {kFlashClass4K,      4096,     4096,       32,         4096,       4096},
    {kFlashClass4KEeprom, 4096,    4608,       36,         4608,       4096},
    {kFlashClass8KEeprom, 8192,    8704,       68,         8704,       8192},
};
// The row of the class in bits 12-15 of keyOrClass; null for 0x7000, 0x8000 and unassigned classes.
const FlashClassFacts* FindFlashClass(std::uint16_t keyOrClass);

// Class of a chip with these sizes in bytes.
std::uint16_t FlashClassFor(std::uint32_t flashSize, std::uint32_t eepromSize);
// The one capacity decoder: flash capacity in bytes from the class in bits 12-15 of keyOrClass;
// nullopt for 0x7000, 0x8000 and unassigned classes (the capacity in use then stays as it was).
std::optional<std::uint32_t> FlashCapacityFromClass(std::uint16_t keyOrClass);
// True for the classes whose program files carry the 512-byte EEPROM image after the flash (0x9000, 0xA000).
bool FlashClassHasEepromImage(std::uint16_t keyOrClass);

// Parts of a key.
inline constexpr std::uint16_t TypeIndexFlashClass(std::uint16_t key) { return key & 0xF000; }
inline constexpr std::uint16_t TypeIndexFamily(std::uint16_t key) { return key & 0x0F00; }
inline constexpr std::uint16_t TypeIndexByte(std::uint16_t key) { return key & 0x00FF; }

struct MCU {
  MCU(std::int32_t index_, std::string name_, std::uint16_t model_, std::string familyName_)
      : index(index_), name(std::move(name_)), model(model_), familyName(std::move(familyName_)) {}

  std::int32_t index = 0;        // position over all chips of the catalogue, from 0
  std::string name;              // shown to the user (UTF-8)
  std::uint16_t model = 0;       // model id
  std::string familyName;        // family name + " " + string 140, in the UI language at parse time
  std::array<std::uint8_t, 2> familyId{};  // first and second byte
  std::uint16_t mcuType = 0;     // type code
  std::string internalName;      // 12 characters by convention; may be empty
  std::uint32_t flashSize = 0;   // bytes
  std::uint32_t eepromSize = 0;  // bytes, 0 if none

  std::string GetName() const { return name; }
  std::string GetFamilyName() const { return familyName; }
  std::string GetInternalName() const { return internalName; }
  std::uint16_t GetFlashClass() const { return FlashClassFor(flashSize, eepromSize); }
  // The chip's selection key MCU_type_index.
  std::uint16_t GetTypeIndex() const {
    return static_cast<std::uint16_t>(GetFlashClass() | mcuType | (static_cast<std::uint32_t>(index) & 0xFF));
  }
};

using McuPtr = std::shared_ptr<MCU>;
using McuList = std::vector<McuPtr>;

// The per-chip TEA key of a chip record (see device/tea.h).
inline TeaKey MakeMcuTeaKey(const MCU& mcu) { return MakeMcuTeaKey(mcu.familyId, mcu.model, mcu.internalName); }
