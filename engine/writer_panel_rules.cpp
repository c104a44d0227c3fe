/*
 * Turns the texts of the Writer panel's edits into WriterSettings fields, decides whether a
 * download may start, and gathers what it needs. The two Take functions clear their length first
 * and set it again only when the whole text passes, so a rejected text leaves length 0.
 * CheckWriterDownload later weighs those lengths and values against the options that are switched
 * on. MakeWriterDownloadInputs reads program-wide globals, so it has to run after the file to send
 * has been loaded.
 */
#include "engine/writer_panel_rules.h"

#include <algorithm>
#include <limits>

#include "engine/flash_image.h"
#include "engine/mcu_catalogue.h"
#include "platform/services.h"
#include "res/string_ids.h"

namespace {

bool PrintableAscii(wchar_t c) { return c >= 0x20 && c <= 0x7E; }

// -1 marks a character that is no digit, so callers test for a negative result before using the
// value; 'b' and 'B' both give 11.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

}  // namespace

void TakeKeyText(std::wstring_view text, WriterSettings& s) {
  s.m_key.fill(0);
  s.m_nKeyLength = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), PrintableAscii)) return;
  // At most 16 of the 17 zeroed bytes are written, so the last one stays 0 even for a full key.
  const std::size_t n = std::min(text.size(), kWriterKeyChars);
  for (std::size_t i = 0; i < n; ++i) s.m_key[i] = static_cast<std::uint8_t>(text[i]);
  s.m_nKeyLength = static_cast<int>(n);
}

void TakeWriterIdText(std::wstring_view text, WriterSettings& s, std::wstring& idText) {
  idText.clear();
  s.m_nWriterIdLength = 0;
  // The whole text is tested before it is cut to eight: "12345678G" is rejected although its first
  // eight characters are valid.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](wchar_t c) { return HexValue(c) >= 0; })) return;
  idText = std::wstring(text.substr(0, kWriterIdChars));
  s.m_nWriterIdLength = static_cast<int>(idText.size());
  // With fewer digits write_id_num keeps its earlier value, so m_nWriterIdLength is what tells
  // whether the ID is complete.
  if (idText.size() == kWriterIdChars) {
    std::string narrow(idText.begin(), idText.end());
    ParseWriterIdText(narrow, s.write_id_num);
  }
}

bool ParseWriterIdText(std::string_view eight, std::uint32_t& value) {
  if (eight.size() != kWriterIdChars) return false;
  std::uint32_t v = 0;
  for (char c : eight) {
    const int nibble = HexValue(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    if (nibble < 0) return false;
    // Eight nibbles fill the 32 bits exactly, so no digit is shifted out: "0000001F" goes from 1
    // to 1 * 16 + 15 = 31.
    v = v << 4 | static_cast<std::uint32_t>(nibble);
  }
  value = v;
  return true;
}

std::optional<std::uint32_t> ParseRollingCodeStart(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - L'0');
    // Tested before multiplying, because unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a digit 5 still fits, while a 6 lowers the limit to ...160 and is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;  // overflow
    value = value * 10 + digit;
  }
  // "-0" passes as 0. The scan stops at the first character that is no digit, so "12ab" reads as
  // 12.
  if (negative && value != 0) return std::nullopt;
  if (value > kRollingCodeStartMax) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t ParseMaxTimes(std::wstring_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return 0;
    value = value * 10 + static_cast<unsigned>(c - L'0');
    // Checking after each digit keeps the value below about 43 thousand million, so the 64-bit sum
    // cannot overflow however long the text is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<WriteRefusal> CheckWriterDownload(const WriterSettings& s, bool writerConnected) {
  const unsigned icon = platform::MB_ICONWARNING;
  if (s.m_bKeyEnable && s.m_nKeyLength < static_cast<int>(kWriterKeyChars)) return WriteRefusal{kTextNeedKey, icon};
  // A count of 0 also covers an unreadable text, for which ParseMaxTimes returns 0.
  if (s.write_limit_num_enable && s.write_num_max == 0) return WriteRefusal{kTextNeedCount, icon};
  if (s.m_bRollingCodeEnable && s.m_nRollingCodeStart == 0) return WriteRefusal{kTextNeedRollStart, icon};
  if (s.writer_ID_limit_enable && s.m_nWriterIdLength < static_cast<int>(kWriterIdChars))
    return WriteRefusal{kTextNeedWriterId, icon};
  if (!writerConnected) return WriteRefusal{kTextConnectWriter, icon};
  return std::nullopt;
}

WriterDownloadInputs MakeWriterDownloadInputs(std::uint16_t typeIndex, std::uint64_t capacity, bool encrypted,
                                              const WriterSettings& s) {
  WriterDownloadInputs in;
  in.typeIndex = typeIndex;
  in.modelHigh = get_mcu_type_partameter(0, typeIndex);
  in.modelLow = get_mcu_type_partameter(1, typeIndex);
  in.chipName = g_currentMcuName;
  in.transferSize = static_cast<std::uint32_t>(WriterTransferSize(typeIndex, g_fileLength, capacity));
  in.image.assign(in.transferSize, 0xFF);
  // The smaller size bounds both the read and the write. With 0x4000 bytes held and 0x8000 to
  // transfer, the upper half keeps the 0xFF fill.
  std::copy_n(g_flashImage.begin(), std::min<std::size_t>(g_flashImage.size(), in.transferSize), in.image.begin());
  in.payloadLength = g_payloadLength;
  in.totalChecksum = totalChecksum;
  in.encrypted = encrypted;
  in.writer = s;
  in.paramBlock = g_writerParamBlock;
  in.dateStamp = WriterDownload::DateStampNow();
  return in;
}
