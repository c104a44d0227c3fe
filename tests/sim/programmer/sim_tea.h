#pragma once
// The simulated programmer's own TEA for its HID reports (little-endian words, 32 cycles).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sim {

struct TeaLeKey {
  std::uint32_t w[4];
};

// 32 hex digits, byte 0 first; each group of four bytes is one little-endian key word.
TeaLeKey TeaLeKeyFromHex(std::string_view hex);
void TeaLeEncrypt(std::uint8_t* data, std::size_t length, const TeaLeKey& key);
void TeaLeDecrypt(std::uint8_t* data, std::size_t length, const TeaLeKey& key);

// The key the firmware ships with.
inline constexpr std::string_view kFirmwareReportKey = "9c2f71e04b8a3d65f0a7c4e1b2d95836";

}  // namespace sim
