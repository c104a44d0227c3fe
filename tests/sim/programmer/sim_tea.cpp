/*
 * Enciphers and deciphers report bytes in place with TEA: 32 cycles over 8-byte blocks, each block
 * on its own, its words read and written low byte first. One key serves both directions, and
 * decryption undoes the cycles in reverse. A tail shorter than 8 bytes is left as it was.
 */
#include "tests/sim/programmer/sim_tea.h"

#include <stdexcept>
#include <string>

namespace sim {
namespace {

std::uint32_t Word(const std::uint8_t* b) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

void PutWord(std::uint8_t* b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i, v >>= 8) b[i] = std::uint8_t(v & 0xFF);
}

std::uint32_t Mix(std::uint32_t v, std::uint32_t sum, std::uint32_t ka, std::uint32_t kb) {
  return ((v << 4) + ka) ^ (v + sum) ^ ((v >> 5) + kb);
}

}  // namespace

TeaLeKey TeaLeKeyFromHex(std::string_view hex) {
  if (hex.size() != 32) throw std::invalid_argument("key must be 32 hex digits");
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) {
    bytes[i] = std::uint8_t(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  TeaLeKey key{};
  // Byte 0 is the lowest, so the digits 01020304 give the word 0x04030201.
  for (int i = 0; i < 4; ++i) key.w[i] = Word(bytes + 4 * i);
  return key;
}

void TeaLeEncrypt(std::uint8_t* data, std::size_t length, const TeaLeKey& key) {
  for (std::size_t off = 0; off + 8 <= length; off += 8) {
    std::uint32_t v0 = Word(data + off), v1 = Word(data + off + 4);
    std::uint32_t sum = 0;
    for (int round = 32; round > 0; --round) {
      sum += 0x9E3779B9u;
      v0 += Mix(v1, sum, key.w[0], key.w[1]);
      // Mixes in the v0 just updated, which is why decryption has to undo v1 first.
      v1 += Mix(v0, sum, key.w[2], key.w[3]);
    }
    PutWord(data + off, v0);
    PutWord(data + off + 4, v1);
  }
}

void TeaLeDecrypt(std::uint8_t* data, std::size_t length, const TeaLeKey& key) {
  for (std::size_t off = 0; off + 8 <= length; off += 8) {
    std::uint32_t v0 = Word(data + off), v1 = Word(data + off + 4);
    // The sum encryption ends on: 32 additions of the constant, cut to 32 bits, give 0xC6EF3720.
    std::uint32_t sum = 0x9E3779B9u << 5;
    for (int round = 32; round > 0; --round) {
      v1 -= Mix(v0, sum, key.w[2], key.w[3]);
      v0 -= Mix(v1, sum, key.w[0], key.w[1]);
      sum -= 0x9E3779B9u;
    }
    PutWord(data + off, v0);
    PutWord(data + off + 4, v1);
  }
}

}  // namespace sim
