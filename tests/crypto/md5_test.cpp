/*
 * Checks the MD5 code in layers: first the RFC 1321 test suite, then the same data fed in pieces,
 * then files. Md5Of hashes a text in a single update; once the suite has confirmed it, it supplies
 * the expected digests for the other two.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device/md5.h"
#include "temp_home.h"

namespace {

// The length is passed along, so zero bytes inside the text are hashed too.
std::string Md5Of(const std::string& text) {
  Md5Context c;
  Md5Update(c, text.data(), text.size());
  return Md5HexDigest(c);
}

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<std::string, std::string> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : suite) EXPECT_EQ(digest, Md5Of(text)) << '"' << text << '"';
}

TEST(Md5, PiecewiseUpdatesEqualOneUpdate) {
  // Lengths around the padding and block limits (55, 56, 63, 64, 65) and pieces that cross blocks.
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(char(i * 7 + 3));
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 still fits one block, while 56 needs a
  // second. 119 and 120 are the same limit one block later.
  for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    const std::string part = data.substr(0, length);
    const std::string whole = Md5Of(part);
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      Md5Context c;
      for (std::size_t off = 0; off < part.size(); off += piece) {
        Md5Update(c, part.data() + off, std::min(piece, part.size() - off));
      }
      EXPECT_EQ(whole, Md5HexDigest(c)) << "length " << length << " piece " << piece;
    }
  }
}

// Taking the digest pads and closes the context. The finalized flag must stop a second call from
// padding again, which would change the result.
TEST(Md5, DigestIsComputedOnce) {
  Md5Context c;
  Md5Update(c, "abc", 3);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Md5HexDigest(c));
  EXPECT_TRUE(c.finalized);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Md5HexDigest(c));
}

// Bytes below 0x10 keep their leading zero, as in 0x0C to 0c; without it the text would be shorter
// than 32 digits.
TEST(Md5, DigestToHexIsLowerCase) {
  const std::uint8_t d[16] = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
                              0xFA, 0xCE, 0xB0, 0x0C, 0x00, 0x0F, 0xF0, 0xFF};
  EXPECT_EQ("abcdef0123456789faceb00c000ff0ff", DigestToHex(d));
}

TEST(Md5, OfFile) {
  TempHome home;
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = home.path() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closed before the path is returned, so buffered bytes are on disk when the file is hashed.
    std::fclose(f);
    return path;
  };
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5OfFile(write("empty", "")));
  // Sizes around the 1024-byte read block.
  for (std::size_t size : {1023u, 1024u, 1025u, 5000u}) {
    std::string bytes;
    // Mixing in the higher bits makes the 256-byte stretches differ, so a block read twice or
    // skipped changes the digest.
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(char(i ^ (i >> 8)));
    EXPECT_EQ(Md5Of(bytes), Md5OfFile(write("f" + std::to_string(size), bytes))) << size;
  }
  // Failure gives an empty text, which cannot be confused with the digest of an empty file.
  EXPECT_EQ("", Md5OfFile(home.path() + "/missing"));
  EXPECT_EQ("", Md5OfFile(home.path()));  // a folder has no bytes to hash
}

}  // namespace
