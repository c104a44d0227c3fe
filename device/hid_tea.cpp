/*
 * Enciphers and deciphers HID reports with TEA and supplies their key. The buffer functions run
 * the block functions over each whole 8-byte block in place. HidReportKey parses the key from text
 * and caches it under g_keyMutex until the settings generation changes.
 */
#include "device/hid_tea.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "device/device_settings.h"
#include "platform/debug.h"

namespace zk {
namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;

std::uint32_t LoadLe(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void StoreLe(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}

struct KeyWords {
  std::uint32_t k0, k1, k2, k3;
  explicit KeyWords(const HidTeaKey& key)
      : k0(LoadLe(&key[0])), k1(LoadLe(&key[4])), k2(LoadLe(&key[8])), k3(LoadLe(&key[12])) {}
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::mutex g_keyMutex;
std::optional<HidTeaKey> g_cachedKey;
unsigned g_cachedGeneration = 0;

}  // namespace

void HidTeaEncipherBlock(std::uint8_t* block, const HidTeaKey& key) {
  const KeyWords k(key);
  std::uint32_t y = LoadLe(block), z = LoadLe(block + 4), sum = 0;
  for (int i = 0; i < kCycles; ++i) {
    // y is updated first and z then uses the new y, so deciphering has to undo z before y.
    sum += kDelta;
    y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
  }
  StoreLe(block, y);
  StoreLe(block + 4, z);
}

void HidTeaDecipherBlock(std::uint8_t* block, const HidTeaKey& key) {
  const KeyWords k(key);
  // Starts from the sum that enciphering ends with: 32 times kDelta, wrapped to 32 bits, is
  // 0xC6EF3720.
  std::uint32_t y = LoadLe(block), z = LoadLe(block + 4), sum = kDelta * kCycles;
  for (int i = 0; i < kCycles; ++i) {
    z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
    sum -= kDelta;
  }
  StoreLe(block, y);
  StoreLe(block + 4, z);
}

void HidTeaEncipher(std::uint8_t* data, std::size_t length, const HidTeaKey& key) {
  for (std::size_t i = 0; i + 8 <= length; i += 8) HidTeaEncipherBlock(data + i, key);
}

void HidTeaDecipher(std::uint8_t* data, std::size_t length, const HidTeaKey& key) {
  for (std::size_t i = 0; i + 8 <= length; i += 8) HidTeaDecipherBlock(data + i, key);
}

bool ParseHidTeaKey(const char* hex, HidTeaKey& key) {
  if (hex == nullptr || std::strlen(hex) != 2 * key.size()) return false;
  // Filled separately so that a bad digit halfway leaves the caller's key whole; HidReportKey
  // relies on this to keep the default.
  HidTeaKey parsed{};
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 165.
    parsed[i] = std::uint8_t(hi << 4 | lo);
  }
  key = parsed;
  return true;
}

HidTeaKey HidReportKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  // Read before the setting itself: if the settings change in between, the older number is stored
  // and the next call reads them again.
  const unsigned generation = DeviceSettingsGeneration();
  if (!g_cachedKey || g_cachedGeneration != generation) {
    HidTeaKey key{};
    // The default goes in first, and the setting replaces it only when it parses.
    ParseHidTeaKey(kHidReportKeyDefault, key);
    if (auto text = ReadDeviceSetting("Keys", "HidReportKey")) {
      if (!ParseHidTeaKey(text->c_str(), key)) {
        platform::DebugOutput("HidReportKey setting is not 32 hex digits; using the built-in key\n");
      }
    }
    g_cachedKey = key;
    g_cachedGeneration = generation;
  }
  return *g_cachedKey;
}

}  // namespace zk
