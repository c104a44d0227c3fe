/*
 * Computes MD5 digests piece by piece or for a whole file. A context starts fresh or through
 * Md5Init, takes any number of Md5Update calls, and is closed by Md5Finalize, which Md5HexDigest
 * runs when it is still due. Md5Update folds full 64-byte blocks into the state through Transform
 * and keeps the remainder in the buffer. The bit count serves both as message length and as
 * position in that buffer. A finalized context needs Md5Init before the next message.
 */
#include "device/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// s must stay within 1 to 31, as a shift by 32 is undefined; the steps use 4 to 23.
inline std::uint32_t Rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline std::uint32_t LoadLe(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Computes a = b + Rotl(a + f(b, c, d) + x + t, s). It expands to two statements with their own
// semicolons, so it cannot be the unbraced body of an if.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rotl(a, s) + b;
// Picks the bit of y where x is 1 and of z where x is 0: for x = 1, z ^ (y ^ z) leaves y.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same selection with z choosing: x where z is 1, y where it is 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void Transform(std::uint32_t state[4], const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  // Worked on as copies, because the old state is added to the result at the end.
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // The variables change roles from step to step instead of moving values, and are back in place
  // after four steps. The rounds take the words in the orders i, 5i + 1, 3i + 5 and 7i, each
  // modulo 16.
  MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
  MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
  MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
  MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
  MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

  MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
  MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
  MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
  MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
  MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
  MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
  MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

  MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
  MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
  MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
  MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
  MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

  MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
  MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
  MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
  MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
  MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

}  // namespace

void Md5Init(Md5Context& context) { context = Md5Context{}; }

void Md5Update(Md5Context& context, const void* bytes, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  // The count is in bits, low word first. After 100 bytes it is 800, and 800 >> 3 & 63 gives 36
  // bytes waiting in the buffer.
  std::size_t used = (context.count[0] >> 3) & 63;
  // Both halves are joined so that the carry out of the low word is kept; the total wraps at 64
  // bits, as MD5 defines it.
  const std::uint64_t bits = (std::uint64_t(context.count[1]) << 32 | context.count[0]) + std::uint64_t(count) * 8;
  context.count[0] = std::uint32_t(bits);
  context.count[1] = std::uint32_t(bits >> 32);
  if (used) {
    // With 36 bytes waiting and 50 coming in, 28 complete the block and 22 are left for the code
    // below.
    const std::size_t take = count < 64 - used ? count : 64 - used;
    std::memcpy(context.buffer + used, in, take);
    used += take;
    in += take;
    count -= take;
    if (used < 64) return;
    Transform(context.state, context.buffer);
  }
  for (; count >= 64; count -= 64, in += 64) Transform(context.state, in);
  // The buffer holds nothing pending here, so the remainder goes to its start.
  if (count) std::memcpy(context.buffer, in, count);
}

void Md5Finalize(Md5Context& context) {
  std::uint8_t length[8];
  // The length is saved before padding, because Md5Update counts the padding bytes as well.
  for (int i = 0; i < 4; ++i) {
    length[i] = std::uint8_t(context.count[0] >> (8 * i));
    length[4 + i] = std::uint8_t(context.count[1] >> (8 * i));
  }
  const std::size_t used = (context.count[0] >> 3) & 63;
  static const std::uint8_t kPadding[64] = {0x80};
  // Pads to 56 bytes modulo 64, leaving room for the length. With 3 bytes used it adds 53; with 60
  // it adds 60 and runs into a second block. The largest case, 56 used, needs all 64 bytes of
  // kPadding.
  Md5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  // These 8 bytes complete the block, so this call runs the last Transform.
  Md5Update(context, length, 8);
  for (int i = 0; i < 4; ++i) {
    // Writes each state word lowest byte first.
    for (int j = 0; j < 4; ++j) context.digest[4 * i + j] = std::uint8_t(context.state[i] >> (8 * j));
  }
  context.finalized = true;
}

std::string Md5HexDigest(Md5Context& context) {
  // Repeated calls give the same digest, since padding a second time would change the state.
  if (!context.finalized) Md5Finalize(context);
  return DigestToHex(context.digest);
}

std::string DigestToHex(const std::uint8_t digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High half first: 0xA7 becomes "a7".
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

// An empty file still gets a 32-digit digest, so "" means that the file could not be opened or
// read.
std::string Md5OfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return "";
  Md5Context context;
  std::uint8_t block[1024];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) Md5Update(context, block, n);
  // fread returns 0 both at the end and on an error, and the stream can no longer be asked once it
  // is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // A read error (a folder, an I/O error) is no digest of the file's bytes.
  if (failed) return "";
  return Md5HexDigest(context);
}
