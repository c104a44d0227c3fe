/*
 * Holds the storage for the loaded program image and its lengths, with helpers that compute
 * checksums from the bytes passed in. Loaders, savers and views share these globals without a
 * lock, so they must stay on one thread.
 */
#include "engine/flash_image.h"

#include "engine/mcu.h"

std::vector<std::uint8_t> g_flashImage;
std::vector<std::uint8_t> g_payloadImage;
std::vector<std::uint8_t> g_rawFileData;
std::array<std::uint8_t, kProgramFileHeaderSize> g_fileHeader{};
std::uint8_t g_isHexFile = 0;
std::uint64_t g_fileLength = 0;
std::uint64_t g_payloadLength = 0;
std::uint32_t totalChecksum = 0;
std::uint32_t g_bootSkipChecksum = 0;
std::array<std::uint8_t, kWriterParamBlockSize> g_writerParamBlock{};
std::wstring g_lastFolder;
std::string g_hexFileText;

std::uint32_t ByteSumChecksum(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += data[i];
  // Bytes 01 02 give 3 + 4 + 1 = 8, and an empty range gives 1.
  return sum + 2u * static_cast<std::uint32_t>(length) + 1u;
}

std::uint32_t WordXorChecksum(const std::uint8_t* data, std::size_t size, std::size_t length) {
  std::uint32_t x = 0;
  for (std::size_t off = 0; off < length; off += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      // Bytes 01 02 03 04 05 with size and length 5 give 0x04030201 ^ 0xFFFFFF05 = 0xFBFCFD04.
      const std::uint8_t b = off + k < size ? data[off + k] : 0xFF;
      w |= std::uint32_t{b} << (8 * k);
    }
    x ^= w;
  }
  return x;
}

void SetWriterParamTitle(const std::wstring& fileTitle) {
  for (std::size_t i = 0; i < 8; ++i)
    g_writerParamBlock[i] = i < fileTitle.size() ? static_cast<std::uint8_t>(fileTitle[i] & 0xFF) : 0;
}

std::optional<std::size_t> BufferPageSize(std::uint16_t key) {
  const FlashClassFacts* row = FindFlashClass(key);
  if (!row) return std::nullopt;
  return row->bufferPage;
}
