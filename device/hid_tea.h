#pragma once
// TEA of the programmer's HID reports: 32 cycles, delta 0x9E3779B9, data and key words little-endian
// (y = bytes 0-3, z = bytes 4-7; k0 = key bytes 0-3 ... k3 = key bytes 12-15).
#include <array>
#include <cstddef>
#include <cstdint>

namespace zk {

using HidTeaKey = std::array<std::uint8_t, 16>;

void HidTeaEncipherBlock(std::uint8_t* block, const HidTeaKey& key);
void HidTeaDecipherBlock(std::uint8_t* block, const HidTeaKey& key);
// In place over whole 8-byte blocks from the start; a tail under 8 bytes is left as it is.
void HidTeaEncipher(std::uint8_t* data, std::size_t length, const HidTeaKey& key);
void HidTeaDecipher(std::uint8_t* data, std::size_t length, const HidTeaKey& key);

// The report key shared with the programmer's firmware: setting HidReportKey of section [Keys]
// (32 hex digits, byte 0 first), default below. Never log it.
inline constexpr char kHidReportKeyDefault[] = "9c2f71e04b8a3d65f0a7c4e1b2d95836";
HidTeaKey HidReportKey();

// 32 hex digits to 16 bytes; false (key untouched) on anything else.
bool ParseHidTeaKey(const char* hex, HidTeaKey& key);

}  // namespace zk
