#pragma once
// The program-wide flash image: the loaded program's bytes, lengths and verify codes, shared by the loaders,
// the ISP engine, the Writer download, the program-file writers and the buffer views. UI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::size_t kProgramFileHeaderSize = 256;  // header before the body of a .zkb / .zkp
inline constexpr std::size_t kBootAreaSize = 4096;          // family 0x800: neither written nor read
inline constexpr std::size_t kBlockSize128 = 128;
inline constexpr std::size_t kBlockSize512 = 512;            // family 0x800
inline constexpr std::size_t kWriterParamBlockSize = 30;

// The image: capacity bytes (256 more after a .zkb / .zkp load), 0xFF beyond the program.
extern std::vector<std::uint8_t> g_flashImage;
// Deciphered body of a .zkb, body of a .zkp, or (family 0x800) the image without its boot area.
extern std::vector<std::uint8_t> g_payloadImage;
// The .zkb / .zkp file as read, header included.
extern std::vector<std::uint8_t> g_rawFileData;
// The ProgramFileHeader being read or written, deciphered.
extern std::array<std::uint8_t, kProgramFileHeaderSize> g_fileHeader;
// The chosen file is an Intel HEX file (by its name's extension).
extern std::uint8_t g_isHexFile;
// Length of the loaded data; the capacity outside ISP mode (the data length for BIN, .zkb and .zkp files of
// family 0x800).
extern std::uint64_t g_fileLength;
// Length of the program itself (without a .zkb / .zkp header); set by every load in every mode.
extern std::uint64_t g_payloadLength;
// Verify code of the loaded program.
extern std::uint32_t totalChecksum;
// Family 0x800: ByteSumChecksum of the programmed length less the boot area.
extern std::uint32_t g_bootSkipChecksum;
// Parameter block of the Writer's finish frame; bytes 0-7 the file title's low bytes.
extern std::array<std::uint8_t, kWriterParamBlockSize> g_writerParamBlock;
// Folder in which the open-file dialog starts; a dropped file's path replaces it.
extern std::wstring g_lastFolder;
// Raw text of the file last read by the 16-bit HEX reader.
extern std::string g_hexFileText;

// Sum of the bytes + 2 * length + 1, modulo 2^32.
std::uint32_t ByteSumChecksum(const std::uint8_t* data, std::size_t length);
// XOR of the little-endian 32-bit words over the first length bytes of data (size bytes available); a last
// partial word counts whole, with 0xFF for bytes beyond size.
std::uint32_t WordXorChecksum(const std::uint8_t* data, std::size_t size, std::size_t length);

// Blocks of 128 / 512 bytes that cover n bytes.
constexpr std::uint64_t BlockCount128(std::uint64_t n) { return (n + kBlockSize128 - 1) / kBlockSize128; }
constexpr std::uint64_t BlockCount512(std::uint64_t n) { return (n + kBlockSize512 - 1) / kBlockSize512; }

// g_writerParamBlock bytes 0-7: the low byte of each of the title's first 8 characters, 0 where it is shorter.
void SetWriterParamTitle(const std::wstring& fileTitle);

// Bytes a buffer page shows for the flash-size class of a chip key (key & 0xF000): 8192, 16384, 32768, 65536,
// 131072, 18432, 4096, 4608 (0x9000), 8704 (0xA000); nullopt for any other class (the page keeps its data).
std::optional<std::size_t> BufferPageSize(std::uint16_t key);
inline constexpr std::size_t kBufferPageMaxSize = 131072;
