/*
 * Converts between typed hex text and raw bytes, with UTF-8 as the byte form of text in both
 * directions. Parsing walks the UTF-8 bytes pair by pair and sends each format error through one
 * local handler, which either throws or hands back what was decoded so far. Formatting text first
 * turns it into bytes and then uses the raw-byte overload.
 */
#include "engine/hex_text.h"

#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

HexTextError::HexTextError(unsigned textId)
    : std::runtime_error("hex text " + std::to_string(textId)), textId_(textId), text_(platform::LoadResString(textId)) {}

std::vector<std::uint8_t> HexTextToBytes(const std::wstring& text, bool strict) {
  const std::string in = platform::WideToUtf8(text);
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 2);
  // For "41 4", strict mode throws and the other mode returns the single byte 0x41.
  auto fail = [&](unsigned message) {
    if (strict) throw HexTextError(message);
    return out;
  };
  for (std::size_t i = 0; i < in.size();) {
    const auto hi = static_cast<std::uint8_t>(in[i]);
    if (hi == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= in.size()) return fail(kTextHexCharError);
    const auto lo = static_cast<std::uint8_t>(in[i + 1]);
    // Tested before the digits, so "4 1" reports a split pair and not a bad character.
    if (lo == ' ') return fail(kTextHexPairError);
    const int h = HexDigit(hi), l = HexDigit(lo);
    // Bytes of a non-ASCII character end here too, since none of them is a hex digit.
    if (h < 0 || l < 0) return fail(kTextHexCharError);
    out.push_back(static_cast<std::uint8_t>(h << 4 | l));
    i += 2;
  }
  return out;
}

std::wstring BytesToHexText(const std::uint8_t* bytes, std::size_t count, bool withBlanks) {
  static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring out;
  out.reserve(count * (withBlanks ? 3 : 2));
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
    if (withBlanks) out += L' ';
  }
  return out;
}

std::wstring BytesToHexText(const std::wstring& text, bool withBlanks) {
  const std::string bytes = platform::WideToUtf8(text);
  return BytesToHexText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), withBlanks);
}

std::wstring BytesToText(const std::vector<std::uint8_t>& bytes) {
  return platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
