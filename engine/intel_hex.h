#pragma once
// The three Intel HEX readers. They differ on purpose:
//  - the 16-bit reader (ScanIntelHex16 / BuildIntelHex16Image) loads program files of the families whose id is not
//    "32": it stops at the first ":00000001", refuses a record whose check byte is wrong (or that holds a
//    character that is no hex digit), ignores non-data records, places data at the
//    record's 16-bit address; a segment or linear base (types 02, 04) other than 0 is refused, since its data
//    would land on the first 64 KB;
//  - ReadIntelHexFile loads program files of family id "32": every record is checked, data is appended in file
//    order (a record above the end, counted with the base of the last 02 or 04 record, first pads with 0x00),
//    the whole file is read (an end record changes nothing);
//  - IntelHexStreamReader feeds the firmware store: check bytes checked, upper address bits carried over,
//    the end record ends the reading.
// A record: ':' count(1) address(2, high byte first) type(1) data(count) check(1), all as hex digit pairs;
// the sum of all record bytes is 0 modulo 256.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The byte of two hex digits (high nibble first); both cases of a-f. A character that is no hex digit
// counts as nibble 0.
std::uint8_t HexPairToByte(char high, char low);

// --- 16-bit reader ---------------------------------------------------------------------------------------

enum class Hex16Status {
  kOk,
  kNoEndRecord,   // the text holds no ":00000001"
  kBadRecord,     // a record runs past the end record or into the next ':'
  kAddressAbove64K,  // a type 02 or 04 record sets a base other than 0
  kBadCheck,      // a record's bytes do not sum to 0 modulo 256, or it holds a character that is no hex digit
};

struct Hex16Layout {
  Hex16Status status = Hex16Status::kNoEndRecord;
  std::size_t scanEnd = 0;     // byte offset of the first ":00000001"; nothing from there on is read
  std::size_t usedLength = 0;  // max(sum of data counts, highest end address of any data record)
};

// First pass over text (the whole file).
Hex16Layout ScanIntelHex16(std::string_view text);
// Second pass: the image of capacity bytes (at least layout.usedLength), 0x00 below the used length and 0xFF
// above it, with every data record stored at its 16-bit address. Empty unless layout.status is kOk.
std::vector<std::uint8_t> BuildIntelHex16Image(std::string_view text, const Hex16Layout& layout,
                                               std::size_t capacity);

// --- checked file reader ---------------------------------------------------------------------------------

// The longest HEX text ReadIntelHexFile reads, and the largest image it builds, by default.
inline constexpr std::size_t kMaxHexFileText = std::size_t{16} << 20;
inline constexpr std::size_t kMaxHexImage = std::size_t{16} << 20;

// Raised by ReadIntelHexFile and ParseHexRecordText; what() is "Invalid hex file.".
class InvalidHexFile : public std::runtime_error {
 public:
  InvalidHexFile() : std::runtime_error("Invalid hex file.") {}
};
// Raised by ReadIntelHexFile when the image would grow beyond its limit (same text).
class HexImageTooLarge : public InvalidHexFile {};

// The bytes of one record's text without its ':'. Odd length or a pair that does not convert as exactly two
// characters: InvalidHexFile; a pair without any digit: std::invalid_argument (the standard conversion's
// rules: leading blanks and a sign are taken, so " F", "+F" and "-1" convert).
std::vector<std::uint8_t> ParseHexRecordText(std::string_view record);

// Reads the file at path (UTF-8). Returns the image from address 0, gaps 0x00. Throws InvalidHexFile for an
// unopenable file, a line not starting with ':' (blank lines included; a final line break ends the last line,
// the CR of CR LF is dropped), a record whose length differs from its count, a bad check byte, and for a file
// that is no regular file or is longer than maxTextSize; HexImageTooLarge when the image would pass
// maxImageSize bytes.
std::vector<std::uint8_t> ReadIntelHexFile(const std::string& path, std::size_t maxTextSize = kMaxHexFileText,
                                           std::size_t maxImageSize = kMaxHexImage);
// The same over the file's text.
std::vector<std::uint8_t> ReadIntelHexText(std::string_view text, std::size_t maxImageSize = kMaxHexImage);

// --- stream reader ---------------------------------------------------------------------------------------

// The most bytes the stream reader builds by default: above the largest flash (128 KB) and its EEPROM image.
inline constexpr std::size_t kIntelHexStreamMaxLength = 0x20000 + 0x1000;

// Bytes of a HEX stream; empty on a bad check byte or when data would reach beyond maxLength bytes. Input
// before a ':' and after a complete record up to the next ':' is ignored; a ':' abandons an incomplete record.
std::vector<std::uint8_t> IntelHexStreamReader(std::istream& in, std::size_t maxLength = kIntelHexStreamMaxLength);
