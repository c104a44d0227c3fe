/*
 * Decrypts byte buffers with AES-128, computing the S-boxes and round keys at construction instead
 * of storing tables. A CAES built without a key takes the one ProgramAesKey returns: the "AesKey"
 * device setting if it parses, otherwise kAesKeyDefault. That key is cached under a mutex until
 * the device settings generation changes, and an existing CAES keeps the round keys it was built
 * with. Decrypt runs DecryptBlock over each whole 16-byte block and treats a shorter tail
 * separately.
 */
#include "device/aes.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "device/device_settings.h"
#include "platform/debug.h"

namespace {

// Doubles x in GF(2^8); when the top bit is shifted out, 0x1B reduces the result, so 0x80 becomes
// 0x1B.
std::uint8_t Xtime(std::uint8_t x) { return std::uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

// Shift-and-add multiplication where addition is XOR: b = 9 (binary 1001) gives a ^ 8a.
std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

std::uint8_t Rotl8(std::uint8_t x, int s) { return std::uint8_t((x << s) | (x >> (8 - s))); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::mutex g_mutex;
unsigned g_generation = 0;
std::optional<AesKey> g_key;

}  // namespace

AesKey ProgramAesKey() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const unsigned now = DeviceSettingsGeneration();
  // An empty g_key forces the first read even if the generation is still 0.
  if (g_generation != now) {
    g_key.reset();
    g_generation = now;
  }
  if (!g_key) {
    AesKey key = kAesKeyDefault;
    if (auto text = ReadDeviceSetting("Keys", "AesKey")) {
      AesKey parsed{};
      bool ok = text->size() == 32;
      for (std::size_t i = 0; ok && i < 16; ++i) {
        const int hi = HexValue((*text)[2 * i]), lo = HexValue((*text)[2 * i + 1]);
        ok = hi >= 0 && lo >= 0;
        parsed[i] = std::uint8_t(hi << 4 | lo);
      }
      if (ok) {
        key = parsed;
      } else {
        platform::DebugOutput("AesKey setting is not 32 hex digits; using the built-in key\n");
      }
    }
    // The fallback is cached too, so a malformed setting is reported once per settings generation.
    g_key = key;
  }
  return *g_key;
}

CAES::CAES() { Init(ProgramAesKey()); }

CAES::CAES(const AesKey& key) { Init(key); }

CAES::~CAES() = default;

void CAES::Init(const AesKey& key) {
  // S-box: multiplicative inverse in GF(2^8) followed by the affine transform.
  for (int x = 0; x < 256; ++x) {
    // Zero has no inverse and stays 0, which makes its S-box entry 0x63.
    std::uint8_t inv = 0;
    if (x != 0) {
      for (int y = 1; y < 256; ++y) {
        if (Mul(std::uint8_t(x), std::uint8_t(y)) == 1) {
          inv = std::uint8_t(y);
          break;
        }
      }
    }
    const std::uint8_t s = inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63;
    m_sbox[x] = s;
    m_invSbox[s] = std::uint8_t(x);
  }
  // Key expansion: 44 words of 4 bytes; round key r is words 4r..4r+3.
  std::uint8_t w[44][4];
  for (int i = 0; i < 4; ++i) std::memcpy(w[i], &key[4 * i], 4);
  // Doubles after every fourth word: 0x01, 0x02 and so on to 0x80, then 0x1B and 0x36.
  std::uint8_t rcon = 0x01;
  for (int i = 4; i < 44; ++i) {
    std::uint8_t t[4];
    std::memcpy(t, w[i - 1], 4);
    if (i % 4 == 0) {
      // Saved because t[0] is overwritten before t[3] needs it.
      const std::uint8_t first = t[0];
      t[0] = std::uint8_t(m_sbox[t[1]] ^ rcon);
      t[1] = m_sbox[t[2]];
      t[2] = m_sbox[t[3]];
      t[3] = m_sbox[first];
      rcon = Xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) w[i][j] = w[i - 4][j] ^ t[j];
  }
  for (int r = 0; r < 11; ++r) {
    for (int c = 0; c < 4; ++c) std::memcpy(&m_roundKeys[r][4 * c], w[4 * r + c], 4);
  }
}

void CAES::DecryptBlock(std::uint8_t* block) const {
  // State byte (row r, column c) is block[4c + r].
  std::uint8_t s[16];
  std::memcpy(s, block, 16);
  auto addRoundKey = [&](int r) {
    for (int i = 0; i < 16; ++i) s[i] ^= m_roundKeys[r][i];
  };
  auto invShiftRowsSubBytes = [&]() {
    std::uint8_t t[16];
    for (int c = 0; c < 4; ++c) {
      // Row r moves right by r columns: s[13] (column 3, row 1) lands in t[1].
      for (int r = 0; r < 4; ++r) t[4 * ((c + r) % 4) + r] = m_invSbox[s[4 * c + r]];
    }
    std::memcpy(s, t, 16);
  };
  auto invMixColumns = [&]() {
    for (int c = 0; c < 4; ++c) {
      std::uint8_t* col = s + 4 * c;
      const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
      col[0] = Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9);
      col[1] = Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13);
      col[2] = Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11);
      col[3] = Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14);
    }
  };
  addRoundKey(10);
  for (int round = 9; round >= 1; --round) {
    invShiftRowsSubBytes();
    // The key must be added before invMixColumns, because the round keys are stored untransformed.
    addRoundKey(round);
    invMixColumns();
  }
  invShiftRowsSubBytes();
  addRoundKey(0);
  std::memcpy(block, s, 16);
}

std::vector<std::uint8_t> CAES::Decrypt(const std::uint8_t* bytes, std::size_t count) const {
  std::vector<std::uint8_t> out(bytes, bytes + count);
  std::size_t off = 0;
  for (; off + 16 <= count; off += 16) DecryptBlock(out.data() + off);
  // A tail of 1 to 15 bytes is XORed with the first byte of successive round keys, wrapping after
  // 11. With count = 20, bytes 16 to 19 use round keys 0 to 3.
  for (std::size_t i = 0; off + i < count; ++i) out[off + i] ^= m_roundKeys[i % 11][0];
  return out;
}
