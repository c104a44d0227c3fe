/*
 * Applies a 32-round block cipher in place to whole 8-byte blocks and supplies 16-byte keys for
 * it. Two cached settings stand behind the keys: Get returns the tool key, and MakeMcuTeaKey
 * builds another from its arguments and the filler byte. Both cached values share one mutex and
 * are dropped together when DeviceSettingsGeneration changes, so a setting is read again only
 * after such a change.
 */
#include "device/tea.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "device/device_settings.h"
#include "platform/debug.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

// Big-endian whatever the host order: bytes 01 02 03 04 become 0x01020304. With words copied
// directly, the result would depend on the machine.
std::uint32_t LoadBe(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void StoreBe(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// An empty optional means not read yet in this generation. A rejected setting is cached as the
// default, so its debug message is not repeated on each call.
struct CachedKeys {
  unsigned generation = 0;
  std::optional<TeaKey> toolKey;
  std::optional<std::uint8_t> filler;
};
std::mutex g_keyMutex;
CachedKeys g_keys;

// Drops the cache when the settings were reloaded. Caller holds g_keyMutex.
void CheckGeneration() {
  const unsigned now = DeviceSettingsGeneration();
  if (g_keys.generation != now) g_keys = CachedKeys{now, {}, {}};
}

// Blocks are independent (ECB), so kLanes of them go through the rounds together: the rounds of one block are
// a serial chain, several chains keep the processor busy.
constexpr std::size_t kLanes = 8;

template <std::size_t N>
void EncipherLanes(std::uint8_t* p, const std::uint32_t k[4]) {
  std::uint32_t y[N], z[N];
  for (std::size_t i = 0; i < N; ++i) {
    y[i] = LoadBe(p + 8 * i);
    z[i] = LoadBe(p + 8 * i + 4);
  }
  std::uint32_t sum = 0;
  for (int round = 0; round < 32; ++round) {
    sum += kDelta;
    for (std::size_t i = 0; i < N; ++i) y[i] += ((z[i] << 4) + k[0]) ^ (z[i] + sum) ^ ((z[i] >> 5) + k[1]);
    // Uses the y values just updated, which is why DecipherLanes must undo z before y.
    for (std::size_t i = 0; i < N; ++i) z[i] += ((y[i] << 4) + k[2]) ^ (y[i] + sum) ^ ((y[i] >> 5) + k[3]);
  }
  for (std::size_t i = 0; i < N; ++i) {
    StoreBe(p + 8 * i, y[i]);
    StoreBe(p + 8 * i + 4, z[i]);
  }
}

template <std::size_t N>
void DecipherLanes(std::uint8_t* p, const std::uint32_t k[4]) {
  std::uint32_t y[N], z[N];
  for (std::size_t i = 0; i < N; ++i) {
    y[i] = LoadBe(p + 8 * i);
    z[i] = LoadBe(p + 8 * i + 4);
  }
  // The value sum has after the last enciphering round, modulo 2^32; the rounds then step it back
  // down to 0.
  std::uint32_t sum = kDelta * 32u;  // 0xC6EF3720
  for (int round = 0; round < 32; ++round) {
    for (std::size_t i = 0; i < N; ++i) z[i] -= ((y[i] << 4) + k[2]) ^ (y[i] + sum) ^ ((y[i] >> 5) + k[3]);
    for (std::size_t i = 0; i < N; ++i) y[i] -= ((z[i] << 4) + k[0]) ^ (z[i] + sum) ^ ((z[i] >> 5) + k[1]);
    sum -= kDelta;
  }
  for (std::size_t i = 0; i < N; ++i) {
    StoreBe(p + 8 * i, y[i]);
    StoreBe(p + 8 * i + 4, z[i]);
  }
}

void KeyWords(const TeaKey& key, std::uint32_t k[4]) {
  for (int i = 0; i < 4; ++i) k[i] = LoadBe(&key[4 * i]);
}

}  // namespace

void TeaEncrypt(std::uint8_t* buffer, std::size_t length, const TeaKey& key) {
  std::uint32_t k[4];
  KeyWords(key, k);
  std::size_t off = 0;
  // With length 100, one pass takes 64 bytes, the next loop takes four blocks up to 96, and the
  // last 4 bytes stay as they were. TeaDecrypt splits the buffer the same way, so such a tail
  // passes through both unchanged.
  for (; off + 8 * kLanes <= length; off += 8 * kLanes) EncipherLanes<kLanes>(buffer + off, k);
  for (; off + 8 <= length; off += 8) EncipherLanes<1>(buffer + off, k);
}

void TeaDecrypt(std::uint8_t* buffer, std::size_t length, const TeaKey& key) {
  std::uint32_t k[4];
  KeyWords(key, k);
  std::size_t off = 0;
  for (; off + 8 * kLanes <= length; off += 8 * kLanes) DecipherLanes<kLanes>(buffer + off, k);
  for (; off + 8 <= length; off += 8) DecipherLanes<1>(buffer + off, k);
}

TeaKey TeaKeyFromBytes(const std::uint8_t* key) {
  TeaKey k;
  std::memcpy(k.data(), key, k.size());
  return k;
}

TeaKey ToolTeaKeySetting::Get() const {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  CheckGeneration();
  if (!g_keys.toolKey) {
    TeaKey key;
    std::memcpy(key.data(), kToolTeaKeyDefault, key.size());
    if (auto text = ReadDeviceSetting("Keys", "ToolTeaKey")) {
      const bool printable = std::all_of(text->begin(), text->end(), [](char c) { return c > 0x20 && c < 0x7F; });
      if (text->size() == key.size() && printable) {
        std::memcpy(key.data(), text->data(), key.size());
      } else {
        platform::DebugOutput("ToolTeaKey setting is not 16 printable characters; using the built-in key\n");
      }
    }
    g_keys.toolKey = key;
  }
  return *g_keys.toolKey;
}

std::uint8_t McuKeyFiller() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  CheckGeneration();
  if (!g_keys.filler) {
    std::uint8_t filler = kMcuKeyFillerDefault;
    if (auto text = ReadDeviceSetting("Keys", "McuKeyFiller")) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(text->c_str(), &end, 16);
      // The whole text has to parse: 3F and 0x3F both give 63, while 3G stops at the G and 1FF
      // exceeds 0xFF, so both of these fall back to the default.
      if (!text->empty() && end && *end == '\0' && v <= 0xFF) {
        filler = static_cast<std::uint8_t>(v);
      } else {
        platform::DebugOutput("McuKeyFiller setting is not a hex byte; using the built-in value\n");
      }
    }
    g_keys.filler = filler;
  }
  return *g_keys.filler;
}

TeaKey MakeMcuTeaKey(const std::array<std::uint8_t, 2>& familyId, std::uint16_t model,
                     std::string_view internalName) {
  TeaKey key;
  // Filled first so that a short name leaves the filler behind it: a 5-character name occupies
  // bytes 4 to 8, and 9 to 15 keep the filler. Names are cut at 12 characters, and model 0x1234 is
  // stored as 0x12, 0x34.
  key.fill(McuKeyFiller());
  key[0] = familyId[0];
  key[1] = familyId[1];
  key[2] = std::uint8_t(model >> 8);
  key[3] = std::uint8_t(model);
  const std::size_t n = std::min<std::size_t>(internalName.size(), 12);
  std::memcpy(key.data() + 4, internalName.data(), n);
  return key;
}
