#pragma once
// The memory shadow: target memory cached on the PC, one page slot per bank and space, each with a data block
// and a block of 16-bit attribute words (valid bit, access bits, breakpoint marks). Thread-safe.
#include <cstddef>
#include <cstdint>

namespace tgt {

constexpr std::size_t kShadowSlots = 0x202;
constexpr std::size_t kShadowPageSize = 65540;
constexpr std::size_t kSlotXData = 0x100;  // + bank
constexpr std::size_t kSlotSfr = 0x200;
constexpr std::size_t kSlotData = 0x201;  // DATA and IDATA share one page

constexpr std::uint16_t kAttrValid = 0x8000;
constexpr std::uint16_t kAttrAccess = 0x0007;
constexpr std::uint16_t kAttrBreak = 0x0008;
constexpr std::uint16_t kAttrBreakOff = 0x0040;
constexpr std::uint16_t kAttrKeep = 0xA007;  // kept when a range is mapped

inline std::uint8_t SpaceOf(std::uint32_t address) { return static_cast<std::uint8_t>(address >> 24); }
inline std::uint8_t BankOf(std::uint32_t address) { return static_cast<std::uint8_t>(address >> 16); }
inline std::uint16_t OffsetOf(std::uint32_t address) { return static_cast<std::uint16_t>(address); }

std::size_t ShadowPageIndex(std::uint32_t address);
// The index of an address inside its page: the low 8 bits for spaces 0xF0, 0xF3 and 0xFE, else the low 16.
std::size_t ShadowIndexOf(std::uint32_t address);

// Maps count words from index of the address's page (allocated when missing): word = attr | (word & 0xA007).
void ShadowMap(std::uint32_t address, std::uint32_t count, std::size_t index, std::uint16_t attribute);
// Stores the bytes (and sets their valid bits) where their pages exist.
void ShadowStore(const std::uint8_t* bytes, std::uint32_t address, std::uint32_t count);
// Clears the valid bits where the pages exist.
void ShadowInvalidate(std::uint32_t address, std::uint32_t count);
// 1 when the whole range is valid in the shadow and may be served from it (per space and options); 0 else.
int ShadowLookup(std::uint8_t* buffer, std::uint32_t address, std::uint32_t count);
// The attribute block of the address's page, or NULL.
std::uint16_t* ShadowAttrPage(std::uint32_t address);
// The attribute word at the low 16 bits of the address in its page, or NULL. Valid until FreeShadow.
std::uint16_t* AttrPtr(std::uint32_t address);
// Reads or changes (clear, then set bits) the attribute word of AttrPtr under the shadow's lock; false without
// a page.
bool AttrGet(std::uint32_t address, std::uint16_t& word);
bool AttrUpdate(std::uint32_t address, std::uint16_t clearBits, std::uint16_t setBits);
// ShadowMap over the address's own index; attribute 0 is taken as 7. Result 0.
int MapMemAttr(std::uint32_t attribute, std::uint32_t address, std::uint32_t count);
void InitMemMap();
void FreeShadow();

}  // namespace tgt
