#pragma once
// AES-128 decryption (FIPS-197 inverse cipher, ECB) for the stored connection data of the update server.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using AesKey = std::array<std::uint8_t, 16>;

// The program's AES key: setting AesKey (32 hex digits) of section [Keys] of the program profile;
// default below. Never log it.
inline constexpr AesKey kAesKeyDefault = {0x5e, 0x1b, 0x9d, 0x73, 0xa0, 0xc6, 0x4f, 0x28,
                                          0xe7, 0xb3, 0x19, 0x0d, 0x6a, 0x5c, 0x2f, 0x84};
AesKey ProgramAesKey();

class CAES {
 public:
  CAES();                          // the program's key (ProgramAesKey)
  explicit CAES(const AesKey& key);
  virtual ~CAES();

  // Deciphers one 16-byte block in place (ten rounds).
  void DecryptBlock(std::uint8_t* block) const;
  // Deciphers a copy of count bytes: full 16-byte blocks independently; a final partial block of k bytes is
  // not ciphered, its byte i is XORed with byte 0 of round key (i mod 11). Result has count bytes.
  std::vector<std::uint8_t> Decrypt(const std::uint8_t* bytes, std::size_t count) const;

  // Round key r (0..10), 16 bytes; for tests.
  const std::uint8_t* RoundKey(int r) const { return m_roundKeys[r].data(); }

 private:
  void Init(const AesKey& key);

  std::array<std::uint8_t, 256> m_sbox{};
  std::array<std::uint8_t, 256> m_invSbox{};
  std::array<std::array<std::uint8_t, 16>, 11> m_roundKeys{};
};
