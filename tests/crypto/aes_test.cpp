/*
 * Checks AES-128 decryption against the FIPS-197 examples, from the key schedule and single blocks
 * up to whole buffers with an incomplete last block. The last test follows the program key from
 * the default to the stored setting and deciphers credentials with it. The setting is read through
 * ReloadCipherSettings, which has to follow each change before ProgramAesKey is asked again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/aes.h"
#include "device/ftp_download.h"
#include "platform/profile.h"
#include "temp_home.h"

namespace {

// Takes two digits per byte, in either case; an odd last digit is dropped by the loop condition.
std::vector<std::uint8_t> Hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A short text leaves zeros at the end. The copy has no bound, so the text must not decode to more
// bytes than the key holds.
AesKey KeyOf(const std::string& hex) {
  AesKey k{};
  const std::vector<std::uint8_t> b = Hex(hex);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

const char kFipsKey[] = "2b7e151628aed2a6abf7158809cf4f3c";

TEST(Aes, Fips197InverseCipher) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"009e604a6e419cd6a010ed980eea3d8a", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {kFipsKey, "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const Case& c : cases) {
    CAES aes(KeyOf(c.key));
    std::vector<std::uint8_t> block = Hex(c.cipher);
    // Works in place: the cipher block is overwritten with the plain one.
    aes.DecryptBlock(block.data());
    EXPECT_EQ(Hex(c.plain), block) << c.key;
  }
}

// AES-128 uses 11 round keys of 16 bytes, one before the first round and one for each of the 10
// rounds. Round key 0 is the key itself, and the order is that of enciphering.
TEST(Aes, Fips197KeyExpansion) {
  const char* rounds[11] = {kFipsKey,
                            "a0fafe1788542cb123a339392a6c7605", "f2c295f27a96b9435935807a7359f67f",
                            "3d80477d4716fe3e1e237e446d7a883b", "ef44a541a8525b7fb671253bdb0bad00",
                            "d4d1c6f87c839d87caf2b8bc11f915bc", "6d88a37a110b3efddbf98641ca0093fd",
                            "4e54f70e5f5fc9f384a64fb24ea6dc4f", "ead27321b58dbad2312bf5607f8d292f",
                            "ac7766f319fadc2128d12941575c006e", "d014f9a8c9ee2589e13f0cc8b6630ca6"};
  CAES aes(KeyOf(kFipsKey));
  for (int r = 0; r < 11; ++r) {
    EXPECT_EQ(Hex(rounds[r]), std::vector<std::uint8_t>(aes.RoundKey(r), aes.RoundKey(r) + 16)) << "round " << r;
  }
}

// The same cipher block repeated must give the same plain block each time. With chaining, the
// second block would depend on the first and differ. A null pointer is accepted when the length is
// 0.
TEST(Aes, DecryptWholeBlocksAreIndependent) {
  CAES aes(KeyOf("009e604a6e419cd6a010ed980eea3d8a"));
  const std::vector<std::uint8_t> c = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  const std::vector<std::uint8_t> p = Hex("00112233445566778899aabbccddeeff");
  for (int blocks : {1, 2, 3}) {
    std::vector<std::uint8_t> in, expected;
    for (int i = 0; i < blocks; ++i) {
      in.insert(in.end(), c.begin(), c.end());
      expected.insert(expected.end(), p.begin(), p.end());
    }
    EXPECT_EQ(expected, aes.Decrypt(in.data(), in.size())) << blocks;
  }
  EXPECT_TRUE(aes.Decrypt(nullptr, 0).empty());
}

TEST(Aes, PartialTailIsXoredWithFirstBytesOfRoundKeys) {
  CAES aes(KeyOf(kFipsKey));
  // Byte 0 of round keys 0..10 of the FIPS-197 expansion, then again from round key 0.
  const std::vector<std::uint8_t> firstBytes = {0x2b, 0xa0, 0xf2, 0x3d, 0xef, 0xd4, 0x6d, 0x4e,
                                                0xea, 0xac, 0xd0, 0x2b, 0xa0, 0xf2, 0x3d};
  // 20 bytes: one deciphered block, then 4 bytes XORed with round keys 0 to 3.
  std::vector<std::uint8_t> in = Hex("3925841d02dc09fbdc118597196a0b32");
  in.insert(in.end(), {0x00, 0x11, 0x22, 0x33});
  const std::vector<std::uint8_t> out = aes.Decrypt(in.data(), in.size());
  ASSERT_EQ(20u, out.size());
  EXPECT_EQ(Hex("3243f6a8885a308d313198a2e0370734"), std::vector<std::uint8_t>(out.begin(), out.begin() + 16));
  // Tail byte i is XORed with byte 0 of round key i modulo 11, counted from the start of the tail:
  // 0x11 ^ 0xa0 = 0xb1.
  EXPECT_EQ((std::vector<std::uint8_t>{0x2b, 0x11 ^ 0xa0, 0x22 ^ 0xf2, 0x33 ^ 0x3d}),
            std::vector<std::uint8_t>(out.begin() + 16, out.end()));

  // A 15-byte input is all tail; index 11 wraps to round key 0.
  std::vector<std::uint8_t> zeros(15, 0);
  // XOR with zero leaves the key bytes themselves, so the output is the list above.
  EXPECT_EQ(firstBytes, aes.Decrypt(zeros.data(), zeros.size()));
  // The input is not changed.
  EXPECT_EQ(std::vector<std::uint8_t>(15, 0), zeros);
}

TEST(Aes, ProgramKeySettingAndCredentials) {
  // Gives the test a home of its own, without a stored key, so the default applies first.
  TempHome home;
  EXPECT_EQ(kAesKeyDefault, ProgramAesKey());
  // Blocks enciphered with the default key: "127.0.0.1", and a password in two blocks.
  const std::vector<std::uint8_t> server = Hex("c9bdddca9e3b14687f9c91f0f787fc58");
  const std::vector<std::uint8_t> password =
      Hex("1a31c39d3f23dfae5c6daa096b746e058a74a4e6e40c74ec1ac31bb427b1337d");
  // The nine characters fill only part of the 16-byte block; the rest must not show up in the
  // result.
  EXPECT_EQ("127.0.0.1", DecipherCredential(server.data(), server.size()));
  EXPECT_EQ("s3cret-pass", DecipherCredential(password.data(), password.size()));

  ASSERT_TRUE(platform::WriteProfileString("Keys", "AesKey", "00CF3BA3E3CC6CC2887CA4115725F521"));
  ReloadCipherSettings();
  EXPECT_EQ(KeyOf("009e604a6e419cd6a010ed980eea3d8a"), ProgramAesKey());
  // The length is right, but one pair is not hex. The whole setting is then dropped in favour of
  // the default, with no mix of the two.
  ASSERT_TRUE(platform::WriteProfileString("Keys", "AesKey", "00010203040506070809zz0B0C0D0E0F"));
  ReloadCipherSettings();
  EXPECT_EQ(kAesKeyDefault, ProgramAesKey());
}

}  // namespace
