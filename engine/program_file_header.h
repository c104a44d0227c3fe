#pragma once
// The 256-byte ProgramFileHeader that starts an encrypted program file (.zkb) and a production project file
// (.zkp). Stored enciphered as a whole (big-endian TEA under kToolTeaKey); numbers big-endian.
//
//   offset size field
//     0     4   magic            FF CC BB AA (.zkb) / FE CC BB AA (.zkp)
//     4     4   write_num_max
//     8     4   write_id_num
//    12     4   checksum         totalChecksum of the program
//    16     4   data_length      body length
//    20     4   roll_code_start
//    24     1   count-limit flag 0x55 on, else 0
//    25     1   writer-ID flag   0x55 on, else 0
//    26     1   rolling-code flag 0x55 on, else 0
//    27     1   reserved         0
//    28     2   model1           model id of the chip
//    30     2   ic_type          MCU_type_index of the chip
//    32    16   mcu_name         low byte of each of the first 16 characters, 0 after the end
//    48    16   key              the body key
//    64   192   random           the first four, big-endian, are the file_id
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/flash_image.h"

using ProgramFileHeaderBytes = std::array<std::uint8_t, kProgramFileHeaderSize>;

namespace header_layout {
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kWriteNumMax = 4;
inline constexpr std::size_t kWriteIdNum = 8;
inline constexpr std::size_t kChecksum = 12;
inline constexpr std::size_t kDataLength = 16;
inline constexpr std::size_t kRollCodeStart = 20;
inline constexpr std::size_t kLimitFlag = 24;
inline constexpr std::size_t kWriterIdFlag = 25;
inline constexpr std::size_t kRollingFlag = 26;
inline constexpr std::size_t kReserved = 27;
inline constexpr std::size_t kModel1 = 28;
inline constexpr std::size_t kIcType = 30;
inline constexpr std::size_t kMcuName = 32;
inline constexpr std::size_t kMcuNameSize = 16;
inline constexpr std::size_t kKey = 48;
inline constexpr std::size_t kKeySize = 16;
inline constexpr std::size_t kRandom = 64;
inline constexpr std::size_t kRandomSize = 192;
}  // namespace header_layout

inline constexpr std::uint8_t kFlagOn = 0x55;
inline constexpr std::uint8_t kMagicZkb0 = 0xFF;  // byte 0 of an encrypted program file
inline constexpr std::uint8_t kMagicZkp0 = 0xFE;  // byte 0 of a production project file
inline constexpr std::array<std::uint8_t, 3> kMagicTail = {0xCC, 0xBB, 0xAA};

// The header's fields, deciphered.
struct ProgramFileHeader {
  std::uint8_t magic0 = kMagicZkb0;
  std::uint32_t write_num_max = 0;
  std::uint32_t write_id_num = 0;
  std::uint32_t checksum = 0;
  std::uint32_t data_length = 0;
  std::uint32_t roll_code_start = 0;
  std::uint8_t limitFlag = 0;
  std::uint8_t writerIdFlag = 0;
  std::uint8_t rollingFlag = 0;
  std::uint16_t model1 = 0;
  std::uint16_t ic_type = 0;
  std::array<std::uint8_t, header_layout::kMcuNameSize> mcu_name{};
  std::array<std::uint8_t, header_layout::kKeySize> key{};
  std::array<std::uint8_t, header_layout::kRandomSize> random{};

  std::uint32_t file_id() const;
  // Bytes 1-3 are CC BB AA and byte 0 is want0.
  static bool HasMagic(const ProgramFileHeaderBytes& plain, std::uint8_t want0);
};

// Plain header bytes <-> fields. Encode pre-fills with 0xFF, so nothing is left undefined.
ProgramFileHeaderBytes EncodeProgramFileHeader(const ProgramFileHeader& h);
ProgramFileHeader DecodeProgramFileHeader(const ProgramFileHeaderBytes& plain);
// The enciphered form (TEA, kToolTeaKey) and back.
void EncipherProgramFileHeader(ProgramFileHeaderBytes& bytes);
void DecipherProgramFileHeader(ProgramFileHeaderBytes& bytes);

// mcu_name from a chip name: the low byte of each of the first 16 characters, 0 after the end.
std::array<std::uint8_t, header_layout::kMcuNameSize> McuNameBytes(const std::wstring& name);

std::uint32_t LoadBe32(const std::uint8_t* p);
std::uint16_t LoadBe16(const std::uint8_t* p);
void StoreBe32(std::uint8_t* p, std::uint32_t v);
void StoreBe16(std::uint8_t* p, std::uint16_t v);

// The Writer settings (main-dialog members edited by the Writer panel), as far as the program files, their
// loading and the Writer download use them.
struct WriterSettings {
  int write_limit_num_enable = 0;
  std::uint32_t write_num_max = 0;
  int m_bRollingCodeEnable = 0;
  std::uint32_t m_nRollingCodeStart = 0;
  int writer_ID_limit_enable = 0;
  std::uint32_t write_id_num = 0;
  int m_nWriterIdLength = 0;        // writer-ID characters typed (8 when taken from a header)
  int m_bKeyEnable = 0;
  std::array<std::uint8_t, 17> m_key{};  // 16 key bytes and a 0
  int m_nKeyLength = 0;             // key characters typed (16 when taken from a header)
  std::uint32_t encrypt_file_id = 0;

  bool operator==(const WriterSettings&) const = default;
};

// Step "Writer settings from a header" of the loader: count limit, writer ID, rolling code, file id.
// The key is not taken here.
void TakeWriterSettingsFromHeader(const ProgramFileHeader& h, WriterSettings& s);
// What a header with a wrong magic clears: key flag and length, the three limit flags, the writer-ID length
// and the rolling-code start.
void ClearWriterSettingsForBadHeader(WriterSettings& s);
