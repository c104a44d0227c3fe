#pragma once
// The tests' own TEA (32 cycles, delta 0x9E3779B9, big-endian data and key words), written from the published
// algorithm so that a fault in the product's cipher cannot hide itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace testtea {

inline std::uint32_t Be(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void PutBe(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void Decipher(std::uint8_t* data, std::size_t n, const std::uint8_t* key) {
  const std::uint32_t k[4] = {Be(key), Be(key + 4), Be(key + 8), Be(key + 12)};
  for (std::size_t off = 0; off + 8 <= n; off += 8) {
    std::uint32_t v0 = Be(data + off), v1 = Be(data + off + 4);
    std::uint32_t s = 0xC6EF3720u;
    for (int r = 0; r < 32; ++r) {
      v1 -= ((v0 << 4) + k[2]) ^ (v0 + s) ^ ((v0 >> 5) + k[3]);
      v0 -= ((v1 << 4) + k[0]) ^ (v1 + s) ^ ((v1 >> 5) + k[1]);
      s -= 0x9E3779B9u;
    }
    PutBe(data + off, v0);
    PutBe(data + off + 4, v1);
  }
}

inline void Encipher(std::uint8_t* data, std::size_t n, const std::uint8_t* key) {
  const std::uint32_t k[4] = {Be(key), Be(key + 4), Be(key + 8), Be(key + 12)};
  for (std::size_t off = 0; off + 8 <= n; off += 8) {
    std::uint32_t v0 = Be(data + off), v1 = Be(data + off + 4);
    std::uint32_t s = 0;
    for (int r = 0; r < 32; ++r) {
      s += 0x9E3779B9u;
      v0 += ((v1 << 4) + k[0]) ^ (v1 + s) ^ ((v1 >> 5) + k[1]);
      v1 += ((v0 << 4) + k[2]) ^ (v0 + s) ^ ((v0 >> 5) + k[3]);
    }
    PutBe(data + off, v0);
    PutBe(data + off + 4, v1);
  }
}

// The tool key's default value.
inline const std::uint8_t* ToolKey() {
  static constexpr std::string_view k = "Qv4RmTz8LpNw2KxJ";
  return reinterpret_cast<const std::uint8_t*>(k.data());
}

}  // namespace testtea
