/*
 * Converts the 256-byte header of encrypted program and project files between raw bytes and named
 * fields, and carries its writer limits into WriterSettings. Writing encodes the fields first and
 * then enciphers the buffer in place. Reading runs the other way: decipher, test the magic, then
 * decode, since the decoder accepts any bytes and reports no error.
 */
#include "engine/program_file_header.h"

#include <algorithm>

#include "device/tea.h"

using namespace header_layout;

std::uint32_t LoadBe32(const std::uint8_t* p) {
  // Each byte is widened to unsigned 32 bits before its shift; a bare uint8_t would promote to
  // signed int, and 0x80 << 24 would reach the sign bit. Bytes 00 00 01 02 give 258.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t LoadBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
void StoreBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::uint32_t ProgramFileHeader::file_id() const { return LoadBe32(random.data()); }

bool ProgramFileHeader::HasMagic(const ProgramFileHeaderBytes& plain, std::uint8_t want0) {
  return plain[kMagic] == want0 && std::equal(kMagicTail.begin(), kMagicTail.end(), plain.begin() + 1);
}

ProgramFileHeaderBytes EncodeProgramFileHeader(const ProgramFileHeader& h) {
  ProgramFileHeaderBytes b;
  // The stores below cover all 256 bytes, so the fill shows only where a field is missing from
  // them.
  b.fill(0xFF);
  b[kMagic] = h.magic0;
  std::copy(kMagicTail.begin(), kMagicTail.end(), b.begin() + 1);
  StoreBe32(&b[kWriteNumMax], h.write_num_max);
  StoreBe32(&b[kWriteIdNum], h.write_id_num);
  StoreBe32(&b[kChecksum], h.checksum);
  StoreBe32(&b[kDataLength], h.data_length);
  StoreBe32(&b[kRollCodeStart], h.roll_code_start);
  b[kLimitFlag] = h.limitFlag;
  b[kWriterIdFlag] = h.writerIdFlag;
  b[kRollingFlag] = h.rollingFlag;
  // Decoding skips this byte, so a decode and encode round trip resets it to 0.
  b[kReserved] = 0;
  StoreBe16(&b[kModel1], h.model1);
  StoreBe16(&b[kIcType], h.ic_type);
  std::copy(h.mcu_name.begin(), h.mcu_name.end(), b.begin() + kMcuName);
  std::copy(h.key.begin(), h.key.end(), b.begin() + kKey);
  std::copy(h.random.begin(), h.random.end(), b.begin() + kRandom);
  return b;
}

ProgramFileHeader DecodeProgramFileHeader(const ProgramFileHeaderBytes& b) {
  ProgramFileHeader h;
  h.magic0 = b[kMagic];
  h.write_num_max = LoadBe32(&b[kWriteNumMax]);
  h.write_id_num = LoadBe32(&b[kWriteIdNum]);
  h.checksum = LoadBe32(&b[kChecksum]);
  h.data_length = LoadBe32(&b[kDataLength]);
  h.roll_code_start = LoadBe32(&b[kRollCodeStart]);
  h.limitFlag = b[kLimitFlag];
  h.writerIdFlag = b[kWriterIdFlag];
  h.rollingFlag = b[kRollingFlag];
  h.model1 = LoadBe16(&b[kModel1]);
  h.ic_type = LoadBe16(&b[kIcType]);
  std::copy_n(b.begin() + kMcuName, kMcuNameSize, h.mcu_name.begin());
  std::copy_n(b.begin() + kKey, kKeySize, h.key.begin());
  std::copy_n(b.begin() + kRandom, kRandomSize, h.random.begin());
  return h;
}

void EncipherProgramFileHeader(ProgramFileHeaderBytes& bytes) { TeaEncrypt(bytes.data(), bytes.size(), kToolTeaKey); }
void DecipherProgramFileHeader(ProgramFileHeaderBytes& bytes) { TeaDecrypt(bytes.data(), bytes.size(), kToolTeaKey); }

std::array<std::uint8_t, kMcuNameSize> McuNameBytes(const std::wstring& name) {
  std::array<std::uint8_t, kMcuNameSize> out{};
  // A name of 16 or more characters fills the array with no closing 0, so readers must stop at the
  // array size. U+0141 is stored as 0x41.
  for (std::size_t i = 0; i < kMcuNameSize && i < name.size(); ++i) out[i] = static_cast<std::uint8_t>(name[i] & 0xFF);
  return out;
}

void TakeWriterSettingsFromHeader(const ProgramFileHeader& h, WriterSettings& s) {
  s.write_num_max = h.write_num_max;
  s.write_id_num = h.write_id_num;
  s.m_nRollingCodeStart = h.roll_code_start;
  s.encrypt_file_id = h.file_id();
  // Only exactly 0x55 means on; a flag byte of 1 counts as off. write_num_max stays copied either
  // way.
  s.write_limit_num_enable = h.limitFlag == kFlagOn;
  if (h.writerIdFlag == kFlagOn) {
    s.writer_ID_limit_enable = 1;
    s.m_nWriterIdLength = 8;
  } else {
    s.writer_ID_limit_enable = 0;
    s.m_nWriterIdLength = 0;
    // Undoes the copy above, so a stale ID from the header does not survive a switched-off flag.
    s.write_id_num = 0;
  }
  // A start value of 0 turns rolling codes off even when the flag is 0x55.
  if (h.rollingFlag == kFlagOn && h.roll_code_start != 0) {
    s.m_bRollingCodeEnable = 1;
  } else {
    s.m_bRollingCodeEnable = 0;
    s.m_nRollingCodeStart = 0;
  }
}

// write_num_max, write_id_num, encrypt_file_id and the m_key bytes keep their previous values
// here.
void ClearWriterSettingsForBadHeader(WriterSettings& s) {
  s.m_bKeyEnable = 0;
  s.m_nKeyLength = 0;
  s.write_limit_num_enable = 0;
  s.writer_ID_limit_enable = 0;
  s.m_bRollingCodeEnable = 0;
  s.m_nWriterIdLength = 0;
  s.m_nRollingCodeStart = 0;
}
