#pragma once
// The serial assistant's hex text: "41 42 " <-> bytes. Text and bytes meet in UTF-8, both ways, so every
// character of a text turns into all of its bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Thrown by HexTextToBytes in strict mode: a lone digit before a blank (text kTextHexPairError), other
// characters or a lone last digit (kTextHexCharError). Text() is the message a caller shows, in the UI language
// of the thread that threw.
class HexTextError : public std::runtime_error {
 public:
  explicit HexTextError(unsigned textId);
  unsigned TextId() const { return textId_; }
  const std::wstring& Text() const { return text_; }

 private:
  unsigned textId_;
  std::wstring text_;
};

// Bytes from hex pairs of the text's UTF-8 bytes: blanks between pairs are skipped, a pair is two hex digits
// (either case), high digit first. strict: a format error throws HexTextError; otherwise the bytes before it.
std::vector<std::uint8_t> HexTextToBytes(const std::wstring& text, bool strict = true);

// Two upper-case hex digits for every UTF-8 byte of the text, each followed by a blank when withBlanks.
std::wstring BytesToHexText(const std::wstring& text, bool withBlanks);
// The same for raw bytes.
std::wstring BytesToHexText(const std::uint8_t* bytes, std::size_t count, bool withBlanks);

// The text whose UTF-8 bytes are these (invalid sequences become U+FFFD).
std::wstring BytesToText(const std::vector<std::uint8_t>& bytes);
