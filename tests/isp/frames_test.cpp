// Request frames against bytes worked out by hand (check bytes in the comments).
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "engine/isp_frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace f = isp_frames;

// Builds request frames with the isp_frames functions and compares them with bytes worked out
// independently. Short frames and setup frames are matched whole against tables; block frames are
// matched by their head, their data and a check byte recomputed here. The frames share one shape:
// a lead byte, a length of one or two bytes, the command with its data, and a last byte that is
// the XOR of everything after the lead byte. The builders are called without any device, so a
// failure points at the layout itself.
struct Case {
  const char* name;
  Bytes built;
  Bytes expected;
};

TEST(IspFrames, ShortAndLongFramesMatchHandTables) {
  const std::array<std::uint8_t, 12> chipKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::array<std::uint8_t, 16> fileKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
  // Designated initializers have to follow the order in which the fields are declared.
  // fourByteLength is left out and stays off, so 0x0400 goes out as the two bytes 04 00, high byte
  // first.
  f::SetupFields plain{.modelHigh = 0x12, .modelLow = 0xB2, .calibrate = true, .length = 0x0400,
                       .fileKey = fileKey, .chipKey = chipKey};
  f::SetupFields plain500 = plain;
  plain500.fourByteLength = true;
  // This value does not fit into 16 bits. With the wide form it goes out as 00 01 00 00, and the
  // frame's length byte rises from 0x12 to 0x14.
  plain500.length = 0x00010000;
  // Copied from plain, not from plain500, so the length field keeps its two bytes. The encrypted
  // form puts the limit mark 0x55, the maximum 00 00 01 00, the writer number, the file id and the
  // file key ahead of the chip key.
  f::SetupFields enc = plain;
  enc.calibrate = false;
  enc.encrypted = true;
  enc.limitOn = true;
  enc.writeNumMax = 0x00000100;
  enc.writerIdOn = false;
  enc.writeIdNum = 0xDEADBEEF;  // binding off: four zeros go out instead
  enc.encryptFileId = 0x01020304;
  f::BoxVerifyFields box{.modelHigh = 0x12, .modelLow = 0xB2, .checksum = 0x11223344, .length = 0x0400,
                         .payloadChecksum = 0x55667788, .chipKey = chipKey};

  // The length counts from the command byte up to, but not including, the check byte: in 55 02 09
  // 5A 51 it covers 09 and 5A. Page numbers become byte addresses in steps of 1024, so page 3 is
  // sent as 00 0C 00. The size 99 given for regions 0x2B and 0x04 must not appear in the frame,
  // since their erase requests carry only the region.
  const std::vector<Case> cases = {
      {"baud select", f::BaudSelect(0x55, 8), {0x55, 0x02, 0x01, 0x08, 0x0B}},  // 02^01^08
      {"baud select FF", f::BaudSelect(0xFF, 0), {0xFF, 0x02, 0x01, 0x00, 0x03}},
      {"baud test", f::BaudTestRequest(), {0x55, 0x01, 0x02, 0x03}},
      {"jump", f::JumpToSram(false), {0x55, 0x04, 0x03, 0x00, 0x80, 0x08, 0x8F}},  // 04^03^80^08
      {"jump after xdata read", f::JumpToSram(true), {0x55, 0x04, 0x03, 0x00, 0x80, 0x0B, 0x8C}},
      {"end", f::End(0x55), {0x55, 0x01, 0x07, 0x06}},
      {"end FF", f::End(0xFF), {0xFF, 0x01, 0x07, 0x06}},
      {"erase flash", f::RegionErase(0x28, false, 0x0200), {0x55, 0x06, 0x05, 0x28, 0xE5, 0x00, 0x02, 0x00, 0xCC}},
      {"erase whole chip", f::RegionErase(0x28, true, 0x0040), {0x55, 0x06, 0x05, 0x28, 0xE5, 0x01, 0x00, 0x40, 0x8F}},
      {"erase ifb", f::RegionErase(0x2B, false, 99), {0x55, 0x02, 0x05, 0x2B, 0x2C}},
      {"erase xdata region", f::RegionErase(0x04, false, 99), {0x55, 0x02, 0x05, 0x04, 0x03}},
      {"xdata erase", f::XdataErase(false), {0x55, 0x02, 0x05, 0x04, 0x03}},
      {"xdata erase FF", f::XdataErase(true), {0xFF, 0x02, 0x05, 0x01, 0x06}},
      {"read block", f::ReadBlock128(0x28, 0x00, 0x12, 0x80), {0x55, 0x06, 0x08, 0x28, 0x00, 0x12, 0x80, 0x80, 0x34}},
      {"read block FF", f::ReadBlockFF(8, 1, 0x0180), {0xFF, 0x05, 0x08, 0x01, 0x01, 0x80, 0x80, 0x0D}},
      {"checksum read 8K", f::ChecksumRead(8), {0x55, 0x06, 0x08, 0x43, 0x00, 0x00, 0x00, 0x08, 0x45}},
      {"read enable", f::ReadEnable(0x55, 0x5A), {0x55, 0x02, 0x09, 0x5A, 0x51}},
      {"erase page 3", f::ErasePage(false, 0x28, 3), {0x55, 0x05, 0x0A, 0x28, 0x00, 0x0C, 0x00, 0x2B}},
      {"erase page 1 FF", f::ErasePage(true, 0x28, 1), {0xFF, 0x03, 0x0A, 0x04, 0x00, 0x0D}},
      {"box cancel", f::BoxCancel(), {0x55, 0x01, 0x10, 0x11}},
      {"link probe", f::LinkProbe(), {0x55, 0x01, 0x22, 0x23}},
      {"bare 0x01", f::Command(1), {0x55, 0x00, 0x01, 0x01, 0x00}},
      {"bare 0x02", f::Command(2), {0x55, 0x00, 0x01, 0x02, 0x03}},
      {"read 512 at 0x1000", f::ReadBlock512(0x1000), {0x55, 0x00, 0x06, 0x08, 0x00, 0x10, 0x00, 0x02, 0x00, 0x1C}},
      {"verify 0x1000-0x20000", f::Verify(0x1000, 0x20000),
       {0x55, 0x00, 0x07, 0x07, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x12}},
      // 12^04^12^B2^01^04^00 = B3; XOR of the key 1..12 = 0C; B3^0C = BF
      {"setup plain", f::Setup(plain),
       {0x55, 0x12, 0x04, 0x12, 0xB2, 0x01, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xBF}},
      // 14^04^12^B2^01^00^01^00^00 = B0; ^0C = BC
      {"setup plain 0x500", f::Setup(plain500),
       {0x55, 0x14, 0x04, 0x12, 0xB2, 0x01, 0x00, 0x01, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xBC}},
      // 2F^04^12^B2^00^04^00 = 8F; ^55^01 = DB; ^01^02^03^04 = DF; file key A0..AF XOR = 00; ^0C = D3
      {"setup encrypted", f::Setup(enc),
       {0x55, 0x2F, 0x04, 0x12, 0xB2, 0x00, 0x04, 0x00, 0x55, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x02, 0x03, 0x04, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC,
        0xAD, 0xAE, 0xAF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xD3}},
      // 1A^0F^12^B2 = B5; ^11^22^33^44 = F1; ^04^00 = F5; ^55^66^77^88 = 39; ^56 = 6F; ^0C = 63
      {"box verify", f::BoxVerify(box),
       {0x55, 0x1A, 0x0F, 0x12, 0xB2, 0x11, 0x22, 0x33, 0x44, 0x04, 0x00, 0x55, 0x66, 0x77, 0x88, 0x56, 1, 2, 3,
        4, 5, 6, 7, 8, 9, 10, 11, 12, 0x63}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.name;
}

TEST(IspFrames, SetupAndBoxVerifyLengths) {
  const std::array<std::uint8_t, 12> chipKey{};
  const std::array<std::uint8_t, 16> fileKey{};
  for (bool four : {false, true}) {
    for (bool encrypted : {false, true}) {
      f::SetupFields s{.fourByteLength = four, .encrypted = encrypted, .fileKey = fileKey, .chipKey = chipKey};
      const Bytes frame = f::Setup(s);
      // The wide length field adds two bytes. Encryption adds 29: one mark, three numbers of four
      // bytes and the 16-byte file key.
      const std::size_t total = four ? (encrypted ? 52 : 23) : (encrypted ? 50 : 21);
      // Always the total minus three, for the lead byte, the length byte and the check byte: 21
      // gives 0x12 and 52 gives 0x31.
      const std::uint8_t len = four ? (encrypted ? 0x31 : 0x14) : (encrypted ? 0x2F : 0x12);
      EXPECT_EQ(frame.size(), total);
      EXPECT_EQ(frame[1], len);
    }
    f::BoxVerifyFields b{.fourByteLength = four, .chipKey = chipKey};
    const Bytes frame = f::BoxVerify(b);
    EXPECT_EQ(frame.size(), four ? 31u : 29u);
    EXPECT_EQ(frame[1], four ? 0x1C : 0x1A);
  }
}

TEST(IspFrames, KeyPositionsCoverExactlyTheKeyBytes) {
  std::array<std::uint8_t, 12> chipKey;
  std::array<std::uint8_t, 16> fileKey;
  // The two keys use separate value ranges, C0 to CB and E0 to EF, so a position pointing at the
  // wrong key or the wrong byte gives a different value.
  for (int i = 0; i < 12; ++i) chipKey[i] = static_cast<std::uint8_t>(0xC0 + i);
  for (int i = 0; i < 16; ++i) fileKey[i] = static_cast<std::uint8_t>(0xE0 + i);
  f::SetupFields s{.encrypted = true, .fileKey = fileKey, .chipKey = chipKey};
  const Bytes frame = f::Setup(s);
  // Positions are indexes into the whole frame, lead byte included, with the 16 file key bytes
  // first and the 12 chip key bytes after them. Here they run from 21 to 36 and from 37 to 48,
  // with the check byte at 49.
  const auto pos = f::SetupKeyPositions(s);
  ASSERT_EQ(pos.size(), 28u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(frame[pos[i]], 0xE0 + i);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(frame[pos[16 + i]], 0xC0 + i);
  EXPECT_EQ(pos.back(), frame.size() - 2);  // the check byte follows the chip key
}

// Block frames: the fixed bytes by hand, the check byte by an XOR written here.
std::uint8_t XorFrom1(const Bytes& b) {
  std::uint8_t x = 0;
  // Starts after the lead byte and stops before the check byte. Writing the bound as i + 1 < size
  // avoids size() - 1, which would wrap around on an empty frame.
  for (std::size_t i = 1; i + 1 < b.size(); ++i) x ^= b[i];
  return x;
}

TEST(IspFrames, BlockFramesOfEachWidth) {
  std::array<std::uint8_t, 128> data;
  for (int i = 0; i < 128; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  struct BlockCase {
    Bytes frame;
    Bytes head;
  };
  // The length byte follows the address width: command, region, address, count and 128 data bytes
  // give 0x85 with two address bytes, 0x86 with three and 0x87 with four.
  const std::vector<BlockCase> cases = {
      {f::WriteBlock(0x55, f::AddressWidth::k3, 6, 0x28, 0x000400, data), {0x55, 0x86, 0x06, 0x28, 0x00, 0x04, 0x00, 0x80}},
      {f::WriteBlock(0x55, f::AddressWidth::k4, 6, 0x28, 0x0000FF80, data),
       {0x55, 0x87, 0x06, 0x28, 0x00, 0x00, 0xFF, 0x80, 0x80}},
      {f::WriteBlock(0xFF, f::AddressWidth::k2, 6, 0x03, 0x7F80, data), {0xFF, 0x85, 0x06, 0x03, 0x7F, 0x80, 0x80}},
  };
  for (const auto& c : cases) {
    // An assertion, because the comparisons below would read past the end of a frame that is too
    // short.
    ASSERT_EQ(c.frame.size(), c.head.size() + 128 + 1);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), c.frame.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), c.frame.begin() + c.head.size()));
    EXPECT_EQ(c.frame.back(), XorFrom1(c.frame));
  }
}

TEST(IspFrames, Block512OfBlock8StartsAtBootAreaEnd) {
  std::array<std::uint8_t, 512> data;
  for (int i = 0; i < 512; ++i) data[i] = static_cast<std::uint8_t>(i ^ 0x5C);
  const Bytes frame = f::WriteBlock512(8 * 512, data);
  ASSERT_EQ(frame.size(), 522u);
  // The length takes two bytes here: 0x0206 is 518, made of the command, three address bytes, two
  // size bytes and 512 data bytes. The address 8 * 512 is 0x1000, sent as 00 10 00.
  const Bytes head = {0x55, 0x02, 0x06, 0x06, 0x00, 0x10, 0x00, 0x02, 0x00};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), frame.begin()));
  EXPECT_EQ(frame.back(), XorFrom1(frame));
}

TEST(IspFrames, InitIcCarries16Bytes) {
  std::array<std::uint8_t, 16> block;
  std::iota(block.begin(), block.end(), 0x30);
  const Bytes frame = f::InitIc(block);
  ASSERT_EQ(frame.size(), 21u);
  // The length 0x0011 is 17: the command byte 0x0A and the 16 bytes of the block.
  EXPECT_EQ((Bytes{frame.begin(), frame.begin() + 4}), (Bytes{0x55, 0x00, 0x11, 0x0A}));
  EXPECT_EQ(frame.back(), XorFrom1(frame));
}

TEST(IspFrames, XorCheckByteStoresAndReturns) {
  // The size passed in includes the place for the check byte. The function fills that last byte
  // with 02^09^5A = 51, leaving out the lead 0x55, and returns the same value.
  std::uint8_t b[] = {0x55, 0x02, 0x09, 0x5A, 0x00};
  EXPECT_EQ(XorCheckByte(b, sizeof b), 0x51);
  EXPECT_EQ(b[4], 0x51);
}

}  // namespace
