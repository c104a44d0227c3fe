#pragma once
// Private to the ISP engine's files (isp_engine*.cpp): reply lengths, the check of a reply's check byte, text
// formatting, the flash-class columns the engine reads, the frame trace.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/isp_frames.h"
#include "engine/mcu.h"
#include "engine/program_file_loader.h"
#include "platform/message_flags.h"
#include "platform/strings.h"
#include "res/string_ids.h"

namespace isp_detail {

namespace f = isp_frames;

// The boxes the engine refuses with: caption "Tip" (string kTextTip), or the program's caption.
inline LoadNotice TipBox(unsigned textId, unsigned flags) {
  return {LoadNotice::Kind::kBox, platform::LoadResString(textId), kTextTip, flags, false};
}
inline LoadNotice ProgramBox(unsigned textId, unsigned flags) {
  return {LoadNotice::Kind::kProgramBox, platform::LoadResString(textId), 0, flags, false};
}

// A status reply with status 0: AA 03 80 00 00 CHK.
inline constexpr std::uint8_t kSuccessReply[6] = {f::kReplyHeader, f::kLenStatus, f::kReplyStatus, 0x00, 0x00, 0x83};

inline constexpr std::size_t kBaudPatternLength = 255;
inline constexpr std::size_t kReadReplyLength = 135;       // AA 84 82 00 G 80 data(128) CHK
inline constexpr std::size_t kDlReadReplyLength = 522;
inline constexpr std::size_t kDlChipInfoLength = 18;
inline constexpr std::size_t kDlVerifyLength = 15;
inline constexpr std::size_t kHeaderFFReadLength = 0x7FA6;
inline constexpr std::size_t kHeaderFFCompareLength = 0x7F4C;
inline constexpr std::uint32_t kHeaderFFChecksumAdd = 0xFF4D;
inline constexpr std::uint32_t kDlReadLength = 0x1F000;    // chip addresses 0x1000 to 0x1FFFF
inline constexpr std::uint32_t kDlBootEnd = 0x1000;
inline constexpr std::uint32_t kDlFlashEnd = 0x20000;

inline bool ChkOk(const std::uint8_t* b, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) x ^= b[i];
  return x == b[n - 1];
}

inline std::string Vformat(const char* fmt, va_list ap) {
  char buf[2048];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return {};
  return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

inline std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = Vformat(fmt, ap);
  va_end(ap);
  return s;
}

inline std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Columns of the flash-class table (engine/mcu.h); none for a class without the value.
inline std::optional<int> ReadBlocksOfClass(std::uint16_t cls) {
  const FlashClassFacts* row = FindFlashClass(cls);
  if (!row || row->readBlocks == 0) return std::nullopt;
  return row->readBlocks;
}

inline std::optional<std::uint64_t> ReadLengthOfClass(std::uint16_t cls) {
  const FlashClassFacts* row = FindFlashClass(cls);
  if (!row || row->readLength == 0) return std::nullopt;
  return row->readLength;
}

inline std::optional<std::size_t> CompareLengthOfClass(std::uint16_t cls) {
  const FlashClassFacts* row = FindFlashClass(cls);
  if (!row || row->compareLength == 0) return std::nullopt;
  return row->compareLength;
}

// Hex of a frame for the debug trace; the bytes at masked positions appear as "**".
inline std::string TraceHex(const IspFrame& frame, const std::vector<std::size_t>& masked) {
  static const char* kHex = "0123456789ABCDEF";
  std::string s;
  const std::size_t shown = std::min<std::size_t>(frame.size(), 64);
  s.reserve(shown * 3 + 16);
  for (std::size_t i = 0; i < shown; ++i) {
    if (std::find(masked.begin(), masked.end(), i) != masked.end()) {
      s += "**";
    } else {
      s += kHex[frame[i] >> 4];
      s += kHex[frame[i] & 0xF];
    }
    s += ' ';
  }
  if (shown < frame.size()) s += "...";
  return s;
}


}  // namespace isp_detail
