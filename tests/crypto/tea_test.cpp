/*
 * Checks the TEA cipher against fixed answers and against itself, then the keys it is used with.
 * The cipher tests work in place on byte vectors: a buffer is enciphered, compared, deciphered and
 * compared with the plain bytes again. The key tests write a profile setting, call
 * ReloadCipherSettings and look at the resulting key bytes. Cipher settings are shared by the
 * whole process, so the tests that change them hold a TempHome, which reloads them on entry and on
 * exit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/tea.h"
#include "platform/debug.h"
#include "platform/profile.h"
#include "temp_home.h"
#include "tests/support/debug_capture.h"

namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<unsigned> v) { return {v.begin(), v.end()}; }

// Copies exactly 16 bytes and drops the terminator, so the text must have at least 16 characters.
TeaKey KeyOf(const char* text) {
  TeaKey k;
  std::memcpy(k.data(), text, 16);
  return k;
}

struct TeaVector {
  TeaKey key;
  std::vector<std::uint8_t> plain, cipher;
};

TEST(Tea, KnownAnswers) {
  const std::vector<TeaVector> vectors = {
      // Published vector: zero key, zero block.
      {TeaKey{}, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), Bytes({0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40})},
      // The zero vector's cipher text enciphered again (independent reference).
      {TeaKey{}, Bytes({0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40}),
       Bytes({0xB9, 0x35, 0x4A, 0x86, 0x1E, 0xA7, 0x54, 0x92})},
      // Big-endian key words: the tool key's first byte 'Q' is the MSB of k0 (independent reference).
      {KeyOf("Qv4RmTz8LpNw2KxJ"), Bytes({0, 1, 2, 3, 4, 5, 6, 7}),
       Bytes({0xF7, 0xDF, 0xB8, 0xE7, 0x4B, 0x45, 0x0E, 0x3A})},
  };
  for (const TeaVector& v : vectors) {
    std::vector<std::uint8_t> buf = v.plain;
    TeaEncrypt(buf.data(), buf.size(), v.key);
    EXPECT_EQ(buf, v.cipher);
    // Deciphers the result of the encryption above rather than the listed cipher text, so one
    // buffer covers both directions.
    TeaDecrypt(buf.data(), buf.size(), v.key);
    EXPECT_EQ(buf, v.plain);
  }
}

TEST(Tea, TailAndShortBuffersStayPlain) {
  // The lengths lie on and beside the 8-byte boundaries, including an empty buffer and one shorter
  // than a block.
  for (std::size_t length : {0u, 1u, 7u, 8u, 12u, 15u, 16u, 23u}) {
    std::vector<std::uint8_t> plain(length);
    for (std::size_t i = 0; i < length; ++i) plain[i] = std::uint8_t(0x30 + i);
    std::vector<std::uint8_t> buf = plain;
    TeaEncrypt(buf.data(), buf.size(), kToolTeaKey);
    // Integer division rounds down to whole blocks: length 23 gives 16, so bytes 16 to 22 must
    // come out unchanged.
    const std::size_t ciphered = length / 8 * 8;
    for (std::size_t b = 0; b < ciphered; b += 8) {
      EXPECT_NE(0, std::memcmp(buf.data() + b, plain.data() + b, 8)) << "length " << length << " block " << b;
    }
    EXPECT_TRUE(std::equal(buf.begin() + ciphered, buf.end(), plain.begin() + ciphered)) << "length " << length;
    TeaDecrypt(buf.data(), buf.size(), kToolTeaKey);
    EXPECT_EQ(buf, plain) << "length " << length;
  }
}

TEST(Tea, BlocksAreIndependent) {
  // 17 blocks and a 5-byte tail: every block of zeros gives the published cipher text.
  const std::vector<std::uint8_t> block = Bytes({0x41, 0xEA, 0x3A, 0x0A, 0x94, 0xBA, 0xA9, 0x40});
  std::vector<std::uint8_t> buf(17 * 8 + 5, 0);
  TeaEncrypt(buf.data(), buf.size(), TeaKey{});
  for (std::size_t b = 0; b < 17; ++b) {
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buf.begin() + 8 * b)) << "block " << b;
  }
  EXPECT_EQ(std::vector<std::uint8_t>(5, 0), std::vector<std::uint8_t>(buf.end() - 5, buf.end()));
  TeaDecrypt(buf.data(), buf.size(), TeaKey{});
  EXPECT_EQ(std::vector<std::uint8_t>(17 * 8 + 5, 0), buf);
}

TEST(Tea, WholeBufferEqualsBlockByBlock) {
  std::vector<std::uint8_t> plain(1003);
  // Adding i >> 3, the block index, to the product varies the pattern between blocks. Byte 8 is 8
  // * 131 + 1 = 1049, stored as 0x19.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = std::uint8_t(i * 131 + (i >> 3));
  const TeaKey key = kToolTeaKey;
  std::vector<std::uint8_t> whole = plain, single = plain;
  TeaEncrypt(whole.data(), whole.size(), key);
  // The last offset is 992, since 992 + 8 fits in 1003; the 3 bytes from 1000 on are never passed
  // in and stay plain, as the whole-buffer call must leave them too.
  for (std::size_t off = 0; off + 8 <= single.size(); off += 8) TeaEncrypt(single.data() + off, 8, key);
  EXPECT_EQ(single, whole);
  TeaDecrypt(whole.data(), whole.size(), key);
  EXPECT_EQ(plain, whole);
}

TEST(Tea, ToolKeyDefaultAndSetting) {
  // Must come before the first use of the key, so that the built-in default is read and not a key
  // cached from another home.
  TempHome home;
  EXPECT_EQ(KeyOf("Qv4RmTz8LpNw2KxJ"), kToolTeaKey.Get());

  std::vector<std::string> traces;
  test::ScopedDebugCapture previous([&](const std::string& t) { traces.push_back(t); });
  ASSERT_TRUE(platform::WriteProfileString("Keys", "ToolTeaKey", "AbCdEfGhIjKlMnOp"));
  ReloadCipherSettings();
  // Reads the key through its conversion to TeaKey, where the other checks use Get().
  EXPECT_EQ(KeyOf("AbCdEfGhIjKlMnOp"), static_cast<TeaKey>(kToolTeaKey));

  // A value that is not 16 printable characters falls back to the built-in key; no key text is traced.
  for (const char* bad : {"short", "AbCdEfGhIjKlMnOpQ", "AbCdEfGh jKlMnOp"}) {
    // The bad values have 5 characters, 17 characters, and 16 with a space in the middle, so a
    // space is refused even at the right length.
    ASSERT_TRUE(platform::WriteProfileString("Keys", "ToolTeaKey", bad));
    ReloadCipherSettings();
    EXPECT_EQ(KeyOf("Qv4RmTz8LpNw2KxJ"), kToolTeaKey.Get()) << bad;
  }
  previous.Restore();
  // Without at least one trace the searches below would pass without checking anything.
  EXPECT_FALSE(traces.empty());
  for (const std::string& t : traces) {
    // Eight leading characters are enough to catch a key that is traced in part. The second prefix
    // also occurs in two of the rejected values.
    EXPECT_EQ(std::string::npos, t.find("Qv4RmTz8")) << t;
    EXPECT_EQ(std::string::npos, t.find("AbCdEfGh")) << t;
  }
}

struct McuKeyCase {
  std::array<std::uint8_t, 2> familyId;
  std::uint16_t model;
  std::string internalName;
  std::vector<std::uint8_t> key;
};

// The 16 bytes are the two family bytes, the model with its high byte first (0x12B2 gives 0x12,
// 0xB2) and 12 name bytes.
TEST(Tea, MakeMcuTeaKeyLayout) {
  TempHome home;
  const std::vector<McuKeyCase> cases = {
      {{'F', '0'}, 0x12B2, "ABCDEFGHIJKL",
       Bytes({'F', '0', 0x12, 0xB2, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'})},
      // A longer name is cut at 12 bytes.
      {{0x08, 0x00}, 0x0102, "ABCDEFGHIJKLMNOP",
       Bytes({0x08, 0x00, 0x01, 0x02, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'})},
      // A shorter name leaves the filler byte.
      {{0x5A, 0x32}, 0xFFEE, "AB",
       Bytes({0x5A, 0x32, 0xFF, 0xEE, 'A', 'B', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {{'x', 'y'}, 0, "", Bytes({'x', 'y', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const McuKeyCase& c : cases) {
    const TeaKey key = MakeMcuTeaKey(c.familyId, c.model, c.internalName);
    EXPECT_EQ(c.key, std::vector<std::uint8_t>(key.begin(), key.end())) << c.internalName;
  }

  // The filler setting is hexadecimal text: "5A" becomes the byte 0x5A, which fills the ten name
  // bytes that "AB" leaves open.
  ASSERT_TRUE(platform::WriteProfileString("Keys", "McuKeyFiller", "5A"));
  ReloadCipherSettings();
  const TeaKey key = MakeMcuTeaKey({'F', '0'}, 0x0001, "AB");
  EXPECT_EQ(Bytes({'F', '0', 0x00, 0x01, 'A', 'B', 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}),
            std::vector<std::uint8_t>(key.begin(), key.end()));
}

}  // namespace
