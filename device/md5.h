#pragma once
// MD5 of RFC 1321, for checking downloaded update images.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct Md5Context {
  std::uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  std::uint32_t count[2] = {0, 0};  // message length in bits: low, high
  std::uint8_t buffer[64] = {};
  std::uint8_t digest[16] = {};
  bool finalized = false;  // digest computed
};

void Md5Init(Md5Context& context);
void Md5Update(Md5Context& context, const void* bytes, std::size_t count);
// Padding and length; fills context.digest and sets context.finalized.
void Md5Finalize(Md5Context& context);
// Finalizes once (the flag), then the digest as 32 lower-case hex digits.
std::string Md5HexDigest(Md5Context& context);
// 32 lower-case hex digits, first byte first, high nibble first.
std::string DigestToHex(const std::uint8_t digest[16]);
// MD5 of the file's bytes as 32 lower-case hex digits; "" when the file cannot be opened or read.
std::string Md5OfFile(const std::string& path);
