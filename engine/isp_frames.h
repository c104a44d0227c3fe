#pragma once
// ISP request frames. Two forms, all numbers big-endian:
//   short: H LEN CMD data CHK          LEN = 1 + data bytes (one byte)
//   long:  55 LENH LENL CMD data CHK   LEN = 1 + data bytes (16 bits)
// CHK is the XOR of every byte after the header up to the check byte. Requests take header 0x55 (0xFF for
// the chips 0x2748 and 0x2749 where said), replies 0xAA. Builders are pure: bytes in, frame out.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

using IspFrame = std::vector<std::uint8_t>;

// XOR of buffer[1] .. buffer[n-2], stored into buffer[n-1]; returns it. n >= 2.
std::uint8_t XorCheckByte(std::uint8_t* buffer, std::size_t n);

namespace isp_frames {

inline constexpr std::uint8_t kHeader = 0x55;
inline constexpr std::uint8_t kHeaderFF = 0xFF;
inline constexpr std::uint8_t kReplyHeader = 0xAA;

// Replies, byte by byte as the engine compares them (short form H LEN CODE data CHK; long form of family 0x800
// AA LENH LENL CODE data CHK).
inline constexpr std::uint8_t kReplyStatus = 0x80;      // status: AA 03 80 ST xx CHK; long AA 00 02 80 ST CHK
inline constexpr std::uint8_t kReplyBaudSelect = 0x81;  // answer to the baud select: AA 03 81 ST xx CHK
inline constexpr std::uint8_t kReplyData = 0x82;        // data: version, serial, checksum, read block, chip info
inline constexpr std::uint8_t kReplyDlVerify = 0x83;    // family 0x800 verify: AA 00 0B 83 .. CHK
inline constexpr std::uint8_t kReplyDlRead = 0x84;      // family 0x800 read: AA 02 06 84 A2 A1 00 02 00 data CHK
inline constexpr std::uint8_t kReplyBoxProgress = 0x8C; // programmer box: AA 04 8C xx xx P CHK, P percent
inline constexpr std::uint8_t kReplyBoxChecksum = 0x43; // programmer box check result: AA 04 43 xx xx R CHK
inline constexpr std::uint8_t kLenStatus = 0x03;        // LEN of a status, a baud-select answer, a version
inline constexpr std::uint8_t kLenToolSerial = 0x05;    // LEN of the box's serial number reply
inline constexpr std::uint8_t kLenChecksum = 0x06;      // LEN of the checksum reply AA 06 82 00 43 S3..S0 CHK
inline constexpr std::uint8_t kLenReadBlock = 0x84;     // LEN of a read block: AA 84 82 00 G 80 data(128) CHK
inline constexpr std::uint8_t kLenBox = 0x04;           // LEN of every programmer-box reply
inline constexpr std::uint8_t kLenLink = 0x01;          // LEN of the downloader's link answer AA 01 C CHK
inline constexpr std::uint8_t kBlockLengthByte = 0x80;  // the 128 of a read block's "80" field
inline constexpr std::uint8_t kDlLenHigh = 0x00;        // LENH of the family-0x800 replies below 256 bytes
inline constexpr std::uint8_t kDlLenStatus = 0x02;      // LENL of its status
inline constexpr std::uint8_t kDlLenChipInfo = 0x0E;    // LENL of its chip info AA 00 0E 82 ..
inline constexpr std::uint8_t kDlLenVerify = 0x0B;      // LENL of its verify answer
inline constexpr std::uint8_t kDlLenReadHigh = 0x02;    // LENH, LENL of a 512-byte read block (0x206)
inline constexpr std::uint8_t kDlLenReadLow = 0x06;
inline constexpr std::size_t kBlockSize = 128;
inline constexpr std::size_t kBlockSize512 = 512;

// Region codes (g_writeType) and the region byte of the family-0x100 checksum read.
inline constexpr std::uint8_t kRegionFlash = 0x28;
inline constexpr std::uint8_t kRegionIfb = 0x2B;
inline constexpr std::uint8_t kRegionXdata = 0x04;
inline constexpr std::uint8_t kRegionChecksum = 0x43;

// Short commands.
inline constexpr std::uint8_t kCmdBaudSelect = 0x01;
inline constexpr std::uint8_t kCmdBaudTest = 0x02;
inline constexpr std::uint8_t kCmdJump = 0x03;
inline constexpr std::uint8_t kCmdSetup = 0x04;
inline constexpr std::uint8_t kCmdErase = 0x05;
inline constexpr std::uint8_t kCmdWrite = 0x06;
inline constexpr std::uint8_t kCmdEnd = 0x07;
inline constexpr std::uint8_t kCmdRead = 0x08;
inline constexpr std::uint8_t kCmdReadEnable = 0x09;
inline constexpr std::uint8_t kCmdErasePage = 0x0A;
inline constexpr std::uint8_t kCmdBoxVerify = 0x0F;
inline constexpr std::uint8_t kCmdBoxCancel = 0x10;
inline constexpr std::uint8_t kCmdLinkProbe = 0x22;
inline constexpr std::uint8_t kCmdToolQuery = 0x44;

// Long commands of family 0x800.
inline constexpr std::uint8_t kDlSync = 0x01;
inline constexpr std::uint8_t kDlEnd = 0x02;
inline constexpr std::uint8_t kDlChipInfo = 0x03;
inline constexpr std::uint8_t kDlErase = 0x05;
inline constexpr std::uint8_t kDlWrite = 0x06;
inline constexpr std::uint8_t kDlVerify = 0x07;
inline constexpr std::uint8_t kDlRead = 0x08;
inline constexpr std::uint8_t kDlInitIc = 0x0A;

IspFrame ShortFrame(std::uint8_t header, std::uint8_t cmd, std::span<const std::uint8_t> data = {});
IspFrame LongFrame(std::uint8_t cmd, std::span<const std::uint8_t> data = {});

// --- short form ---
IspFrame BaudSelect(std::uint8_t header, std::uint8_t index);        // H 02 01 N CHK
IspFrame BaudTestRequest();                                          // 55 01 02 03
IspFrame JumpToSram(bool afterXdataRead);                            // 55 04 03 00 80 08|0B CHK
IspFrame End(std::uint8_t header);                                   // H 01 07 06
// FLASH: 55 06 05 28 E W NH NL CHK; other regions: 55 02 05 R CHK.
IspFrame RegionErase(std::uint8_t region, bool wholeChip, std::uint16_t blocks);
IspFrame XdataErase(bool headerFF);                                  // 55 02 05 04 03 / FF 02 05 01 06

enum class AddressWidth { k2 = 2, k3 = 3, k4 = 4 };
// H LEN C G A.. 80 data(128) CHK with 2, 3 or 4 address bytes (header 0xFF goes with 2).
IspFrame WriteBlock(std::uint8_t header, AddressWidth width, std::uint8_t cmd, std::uint8_t region,
                    std::uint32_t address, std::span<const std::uint8_t, kBlockSize> data);
IspFrame ReadBlock128(std::uint8_t region, std::uint8_t a2, std::uint8_t a1, std::uint8_t a0);  // 55 06 08 R ..
IspFrame ReadBlockFF(std::uint8_t cmd, std::uint8_t region, std::uint16_t address);  // FF 05 C G A1 A0 80 CHK
IspFrame ChecksumRead(std::uint8_t capacityKbLow);                   // 55 06 08 43 00 00 00 K CHK
IspFrame ReadEnable(std::uint8_t header, std::uint8_t x);           // H 02 09 X CHK
// 55 05 0A R 00 P 00 CHK; header-0xFF chips FF 03 0A P 00 CHK. page: index of the 1 KB page.
IspFrame ErasePage(bool headerFF, std::uint8_t region, unsigned page);
IspFrame BoxCancel();                                                // 55 01 10 11
IspFrame LinkProbe();                                                // 55 01 22 23

// Program set-up (command 0x04). The key bytes are secrets: never log a built frame unmasked.
struct SetupFields {
  std::uint8_t modelHigh = 0;
  std::uint8_t modelLow = 0;
  bool calibrate = false;
  std::uint64_t length = 0;      // g_payloadLength
  bool fourByteLength = false;   // family 0x500
  bool encrypted = false;        // an encrypted program file is loaded
  bool limitOn = false;          // write_limit_num_enable == 1
  std::uint32_t writeNumMax = 0;
  bool writerIdOn = false;       // writer_ID_limit_enable == 1
  std::uint32_t writeIdNum = 0;
  std::uint32_t encryptFileId = 0;
  std::span<const std::uint8_t, 16> fileKey;  // m_key
  std::span<const std::uint8_t, 12> chipKey;  // first 12 bytes of m_mcuKey
};
IspFrame Setup(const SetupFields& f);
// Positions of key bytes in a set-up frame built from f (for masking traces).
std::vector<std::size_t> SetupKeyPositions(const SetupFields& f);

// Programmer-box verify (command 0x0F).
struct BoxVerifyFields {
  std::uint8_t modelHigh = 0;
  std::uint8_t modelLow = 0;
  std::uint32_t checksum = 0;         // m_nChecksum
  std::uint64_t length = 0;           // g_payloadLength
  bool fourByteLength = false;        // family 0x500
  std::uint32_t payloadChecksum = 0;  // m_nPayloadChecksum
  std::span<const std::uint8_t, 12> chipKey;
};
IspFrame BoxVerify(const BoxVerifyFields& f);
std::vector<std::size_t> BoxVerifyKeyPositions(const BoxVerifyFields& f);

// --- long form (family 0x800) ---
IspFrame Command(std::uint8_t cmd);                                  // 55 00 01 cmd cmd^1
IspFrame WriteBlock512(std::uint32_t address, std::span<const std::uint8_t, kBlockSize512> data);
IspFrame ReadBlock512(std::uint32_t address);                        // 55 00 06 08 A2 A1 A0 02 00 CHK
IspFrame Verify(std::uint32_t start, std::uint32_t end);             // 55 00 07 07 S2 S1 S0 E2 E1 E0 CHK
IspFrame InitIc(std::span<const std::uint8_t, 16> block);            // 55 00 11 0A data(16) CHK

}  // namespace isp_frames
