#pragma once
// TEA (32 cycles, delta 0x9E3779B9) with big-endian data and key words, as used by program files, the Writer
// download, ISP frames and chip keys. (The programmer's HID link has its own little-endian variant.)
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

using TeaKey = std::array<std::uint8_t, 16>;  // k0..k3, each big-endian: byte 0 is the MSB of k0

// In place, 8-byte blocks from the start; a tail of 1 to 7 bytes (or a buffer under 8 bytes) is left as it is.
void TeaEncrypt(std::uint8_t* buffer, std::size_t length, const TeaKey& key);
void TeaDecrypt(std::uint8_t* buffer, std::size_t length, const TeaKey& key);

// The 16 bytes at key as a TeaKey.
TeaKey TeaKeyFromBytes(const std::uint8_t* key);

// The tool key: setting ToolTeaKey (16 printable ASCII characters) of section [Keys] of the program profile;
// default below, shared with the Writer's firmware and every program file already written. Never log it.
inline constexpr char kToolTeaKeyDefault[] = "Qv4RmTz8LpNw2KxJ";
struct ToolTeaKeySetting {
  TeaKey Get() const;
  operator TeaKey() const { return Get(); }  // so kToolTeaKey can be passed where a TeaKey is wanted
};
inline constexpr ToolTeaKeySetting kToolTeaKey{};

// Filler byte of per-chip keys: setting McuKeyFiller (hex) of section [Keys]; the same everywhere keys are made.
inline constexpr std::uint8_t kMcuKeyFillerDefault = 0xFF;
std::uint8_t McuKeyFiller();

// Per-chip key: bytes 0-1 the family id as stored, 2-3 the model high byte first, 4-15 the first (up to 12)
// bytes of the internal name, the rest the filler byte. engine/mcu.h has the overload taking an MCU record.
TeaKey MakeMcuTeaKey(const std::array<std::uint8_t, 2>& familyId, std::uint16_t model,
                     std::string_view internalName);
