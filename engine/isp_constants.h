#pragma once
// Values of the ISP protocols that the chips' bootloaders, the programmer box and the family-0x800
// downloader fix, shared by the engine and the simulated peers (constants only: no code to share).
#include <array>
#include <cstddef>
#include <cstdint>

namespace isp_proto {

// Sync probes (sent every tick of the sync timer at 1200 baud). None of these bytes is a frame header
// (0x55, 0xFF, 0xAA), so a chip that has answered can skip late probes until the next frame.
inline constexpr std::array<std::uint8_t, 3> kSyncPattern = {0x7E, 0x3C, 0x5A};  // every chip but those below
inline constexpr std::uint8_t kSyncByte2749 = 0x7E;                                // chip key 0x2749
inline constexpr std::array<std::uint8_t, 4> kSyncCycle2748 = {0x3C, 0x7E, 0x5A, 0x69};  // chip key 0x2748

// The two fixed bytes of every sync answer (S1 S2), and the byte after them that marks the programmer box.
inline constexpr std::uint8_t kSyncAnswer1 = 0xA5;
inline constexpr std::uint8_t kSyncAnswer2 = 0x96;
inline constexpr std::uint8_t kBoxMarker = 0xFF;

// Erase marker E of the FLASH erase frame, read-enable byte X.
inline constexpr std::uint8_t kEraseMarker = 0xE5;
inline constexpr std::uint8_t kReadEnableByte = 0x5A;

// First 16 bytes of the IFB image at start (bytes 16-255 are 0xFF).
inline constexpr std::array<std::uint8_t, 16> kInitIcBlockStart = {
    0x49, 0x46, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Chips whose frames take header 0xFF.
inline constexpr std::uint16_t kHeaderFFKey2748 = 0x2748;
inline constexpr std::uint16_t kHeaderFFKey2749 = 0x2749;

namespace detail {
// Placeholder SRAM loader images: an 8051 reset vector and idle loop followed by filler. The real loaders
// belong to the chips' firmware and come with the chip support data; they replace these arrays as they are
// (same sizes). The filler runs through every byte value, so transfers are tested with all of them.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> MakeLoader(std::uint8_t seed) {
  std::array<std::uint8_t, N> image{};
  std::uint32_t x = 0x9E3779B9u ^ seed;
  for (std::size_t i = 0; i < N; ++i) {
    x = x * 1664525u + 1013904223u;
    image[i] = static_cast<std::uint8_t>(x >> 24);
  }
  image[0] = 0x02;  // LJMP 0x0003
  image[1] = 0x00;
  image[2] = 0x03;
  image[3] = 0x80;  // SJMP $
  image[4] = 0xFE;
  return image;
}
}  // namespace detail

inline constexpr auto kLoaderA = detail::MakeLoader<1024>(0xA1);  // families 0x000, 0x100
inline constexpr auto kLoaderB = detail::MakeLoader<2048>(0xB2);  // family 0x200
inline constexpr auto kLoaderC = detail::MakeLoader<2048>(0xC3);  // family 0x300
inline constexpr auto kLoaderD = detail::MakeLoader<1024>(0xD4);  // families 0x400, 0x500

}  // namespace isp_proto
