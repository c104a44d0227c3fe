#include "engine/intel_hex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/program_file_io.h"
#include "platform/debug.h"

namespace {

// Nibble value of a hex digit, or -1.
constexpr std::array<std::int8_t, 256> MakeNibbleTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<std::int8_t, 256> kNibble = MakeNibbleTable();

inline int Nibble(char c) { return kNibble[static_cast<unsigned char>(c)]; }

constexpr std::string_view kEndRecordText = ":00000001";

// Record layout in hex characters after the ':'.
constexpr std::size_t kRecordHeaderChars = 8;   // count, address high, address low, type
constexpr std::size_t kRecordOverheadBytes = 5;  // count, 2 address bytes, type, check
constexpr std::size_t kMaxRecordBytes = kRecordOverheadBytes + 255;
constexpr std::uint8_t kTypeData = 0x00;
constexpr std::uint8_t kTypeEnd = 0x01;
constexpr std::uint8_t kTypeExtSegment = 0x02;
constexpr std::uint8_t kTypeExtLinear = 0x04;
constexpr std::uint8_t kTypeStartLinear = 0x05;

bool IsConversionSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One pair as the standard string-to-unsigned conversion (base 16) reads a two-character text.
std::uint8_t ConvertPair(char a, char b) {
  const int ha = Nibble(a), hb = Nibble(b);
  if (ha >= 0) {
    if (hb >= 0) return static_cast<std::uint8_t>(ha << 4 | hb);
    throw InvalidHexFile();  // one character converted ("0x" included)
  }
  if ((IsConversionSpace(a) || a == '+') && hb >= 0) return static_cast<std::uint8_t>(hb);
  if (a == '-' && hb >= 0) return static_cast<std::uint8_t>(-hb);  // the unsigned wrap, low byte
  throw std::invalid_argument("stoul");
}

// Decodes record text (without ':') into out; returns the byte count. Throws as ParseHexRecordText.
std::size_t DecodeRecord(std::string_view rec, std::uint8_t* out, std::size_t outSize) {
  if (rec.size() % 2 != 0) throw InvalidHexFile();
  const std::size_t n = rec.size() / 2;
  if (n > outSize) throw InvalidHexFile();
  const char* p = rec.data();
  for (std::size_t i = 0; i < n; ++i, p += 2) {
    const int h = Nibble(p[0]), l = Nibble(p[1]);
    out[i] = (h | l) >= 0 ? static_cast<std::uint8_t>(h << 4 | l) : ConvertPair(p[0], p[1]);
  }
  return n;
}

// Head of the record whose ':' is at p (count, address, type); p[1..8] must exist.
struct RecordHead {
  std::uint8_t count;
  std::uint16_t address;
  std::uint8_t type;
};

RecordHead ReadHead(const char* p) {
  return RecordHead{HexPairToByte(p[1], p[2]),
                    static_cast<std::uint16_t>(HexPairToByte(p[3], p[4]) << 8 | HexPairToByte(p[5], p[6])),
                    HexPairToByte(p[7], p[8])};
}

std::size_t RecordChars(std::uint8_t count) { return 2 * static_cast<std::size_t>(count) + 11; }

// Whether the record's hex digit pairs (the text after ':') all are hex digits and sum to 0 modulo 256.
bool RecordSumsToZero(std::string_view rec) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < rec.size(); i += 2) {
    const int h = Nibble(rec[i]), l = Nibble(rec[i + 1]);
    if (h < 0 || l < 0) return false;
    sum += static_cast<unsigned>(h << 4 | l);
  }
  return (sum & 0xFF) == 0;
}

// The lines of text, with a final line break ending the last line and the CR of CR LF dropped.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    pos = end + 1;
  }
}

// The image length a valid file yields (the growth rule of ReadIntelHexText over the record heads only),
// so the image is allocated once.
std::size_t PredictImageLength(std::string_view text) {
  std::size_t length = 0;
  ForEachLine(text, [&](std::string_view line) {
    if (line.size() < 1 + kRecordHeaderChars || line[0] != ':') return;
    for (std::size_t i = 1; i <= kRecordHeaderChars; ++i)
      if (Nibble(line[i]) < 0) return;
    const RecordHead h = ReadHead(line.data());
    if (h.type != kTypeData || line.size() != 1 + 2 * (h.count + kRecordOverheadBytes)) return;
    length = std::max<std::size_t>(length, h.address) + h.count;
  });
  return length;
}

void Trace(const char* format, unsigned value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  platform::DebugOutput(buf);
}

}  // namespace

std::uint8_t HexPairToByte(char high, char low) {
  const int h = Nibble(high), l = Nibble(low);
  return static_cast<std::uint8_t>((h < 0 ? 0 : h) << 4 | (l < 0 ? 0 : l));
}

// --- 16-bit reader ---------------------------------------------------------------------------------------

Hex16Layout ScanIntelHex16(std::string_view text) {
  Hex16Layout layout;
  const std::size_t end = text.find(kEndRecordText);
  if (end == std::string_view::npos) return layout;
  layout.scanEnd = end;
  std::size_t total = 0, highestEnd = 0;
  std::size_t pos = 0;
  while (pos < end) {
    if (text[pos] != ':') {
      ++pos;
      continue;
    }
    // The record's characters must lie before the end record and hold no other ':'.
    if (end - pos < 1 + kRecordHeaderChars) {
      layout.status = Hex16Status::kBadRecord;
      return layout;
    }
    const RecordHead h = ReadHead(text.data() + pos);
    const std::size_t chars = RecordChars(h.count);
    if (chars > end - pos || text.substr(pos + 1, chars - 1).find(':') != std::string_view::npos) {
      layout.status = Hex16Status::kBadRecord;
      return layout;
    }
    if (!RecordSumsToZero(text.substr(pos + 1, chars - 1))) {
      layout.status = Hex16Status::kBadCheck;
      return layout;
    }
    if (h.type == kTypeData) {
      total += h.count;
      highestEnd = std::max<std::size_t>(highestEnd, std::size_t{h.address} + h.count);
    } else if (h.type == kTypeExtSegment || h.type == kTypeExtLinear) {
      const char* d = text.data() + pos + 1 + kRecordHeaderChars;
      for (std::size_t i = 0; i < h.count; ++i)
        if (HexPairToByte(d[2 * i], d[2 * i + 1]) != 0) {
          layout.status = Hex16Status::kAddressAbove64K;
          return layout;
        }
    }
    pos += chars;
  }
  layout.status = Hex16Status::kOk;
  layout.usedLength = std::max(total, highestEnd);
  return layout;
}

std::vector<std::uint8_t> BuildIntelHex16Image(std::string_view text, const Hex16Layout& layout,
                                               std::size_t capacity) {
  std::vector<std::uint8_t> image;
  if (layout.status != Hex16Status::kOk) return image;
  capacity = std::max(capacity, layout.usedLength);
  image.assign(capacity, 0xFF);
  std::fill_n(image.begin(), layout.usedLength, std::uint8_t{0x00});
  const std::size_t end = std::min(layout.scanEnd, text.size());
  std::size_t pos = 0;
  while (pos < end) {
    if (text[pos] != ':') {
      ++pos;
      continue;
    }
    if (end - pos < 1 + kRecordHeaderChars) break;
    const RecordHead h = ReadHead(text.data() + pos);
    const std::size_t chars = RecordChars(h.count);
    if (chars > end - pos) break;
    if (h.type == kTypeData && h.count > 0 && std::size_t{h.address} + h.count <= image.size()) {
      const char* d = text.data() + pos + 1 + kRecordHeaderChars;
      for (std::size_t i = 0; i < h.count; ++i) image[h.address + i] = HexPairToByte(d[2 * i], d[2 * i + 1]);
    }
    pos += chars;
  }
  return image;
}

// --- checked file reader ---------------------------------------------------------------------------------

std::vector<std::uint8_t> ParseHexRecordText(std::string_view record) {
  std::vector<std::uint8_t> out(record.size() / 2);
  DecodeRecord(record, out.data(), out.size());
  return out;
}

std::vector<std::uint8_t> ReadIntelHexText(std::string_view text, std::size_t maxImageSize) {
  std::vector<std::uint8_t> image;
  image.reserve(std::min(PredictImageLength(text), maxImageSize));
  // Base of the last segment (02) or linear (04) address record. Only padding counts it: a record above the end
  // lands at its full address (a file above 64 KB with gaps), one below the end is still appended.
  std::size_t base = 0;
  std::uint8_t rec[kMaxRecordBytes];
  std::string trace;
  ForEachLine(text, [&](std::string_view line) {
    if (line.empty() || line[0] != ':') throw InvalidHexFile();
    line.remove_prefix(1);
    trace.assign(line);
    trace.push_back('\n');
    platform::DebugOutput(trace);
    // A record longer than any count allows cannot match its count.
    if (line.size() > 2 * kMaxRecordBytes) throw InvalidHexFile();
    const std::size_t n = DecodeRecord(line, rec, sizeof rec);
    if (n < kRecordOverheadBytes || n != rec[0] + kRecordOverheadBytes) throw InvalidHexFile();
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += rec[i];
    if ((sum & 0xFF) != 0) throw InvalidHexFile();
    const std::size_t count = rec[0];
    const std::size_t address = std::size_t{rec[1]} << 8 | rec[2];
    const std::uint8_t type = rec[3];
    const std::uint8_t* data = rec + 4;
    auto dataByte = [&](std::size_t i) -> unsigned { return i < count ? data[i] : 0; };
    switch (type) {
      case kTypeData: {
        const std::size_t at = base + address;
        if (std::max(at, image.size()) + count > maxImageSize) throw HexImageTooLarge();
        if (at > image.size()) image.resize(at, 0x00);
        image.insert(image.end(), data, data + count);
        break;
      }
      case kTypeEnd:
        break;
      case kTypeExtSegment:
        if (count == 2) base = std::size_t{dataByte(0) << 8 | dataByte(1)} << 4;
        Trace("record_type = 0x%02X\n", type);
        break;
      case kTypeExtLinear:
        if (count == 2) base = std::size_t{dataByte(0) << 8 | dataByte(1)} << 16;
        Trace("base_address = 0x%04X\n", dataByte(0) << 8 | dataByte(1));
        break;
      case kTypeStartLinear:
        Trace("start_address = 0x%08X\n", dataByte(0) << 24 | dataByte(1) << 16 | dataByte(2) << 8 | dataByte(3));
        break;
      default:
        Trace("record_type = 0x%02X\n", type);
        break;
    }
  });
  return image;
}

std::vector<std::uint8_t> ReadIntelHexFile(const std::string& path, std::size_t maxTextSize,
                                           std::size_t maxImageSize) {
  const std::optional<std::string> text = ReadWholeFile(path, maxTextSize);
  if (!text) throw InvalidHexFile();
  return ReadIntelHexText(*text, maxImageSize);
}

// --- stream reader ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> IntelHexStreamReader(std::istream& in, std::size_t maxLength) {
  std::vector<std::uint8_t> out;
  std::streambuf* sb = in.rdbuf();
  if (!sb) return out;
  // One record: count, address high, address low, type, up to 255 data bytes, check.
  std::uint8_t rec[kMaxRecordBytes] = {};
  std::size_t index = 0;
  bool lowPhase = false;
  bool inRecord = false;  // false before the first ':' and after a complete record
  std::uint32_t next = 0;  // running next address; its upper 16 bits carry over between records
  for (int ic = sb->sbumpc(); ic != std::char_traits<char>::eof(); ic = sb->sbumpc()) {
    const auto c = static_cast<unsigned char>(ic);
    if (c == '\r' || c == '\n') continue;
    if (c == ':') {
      index = 0;
      lowPhase = false;
      inRecord = true;
      rec[0] = 0;
      continue;
    }
    if (!inRecord) continue;
    const std::uint8_t v = static_cast<std::uint8_t>(((c & 0x10) ? c + 7 : c) - 7) & 0x0F;
    if (!lowPhase) {
      rec[index] = static_cast<std::uint8_t>(v << 4);
      lowPhase = true;
      continue;
    }
    rec[index] |= v;
    lowPhase = false;
    ++index;
    if (index < kRecordOverheadBytes || index < rec[0] + kRecordOverheadBytes) continue;
    // Complete: count + 5 bytes.
    inRecord = false;
    const std::size_t count = rec[0];
    unsigned sum = 0;
    for (std::size_t i = 0; i < count + kRecordOverheadBytes; ++i) sum += rec[i];
    if ((sum & 0xFF) != 0) return {};
    const std::uint32_t address = std::uint32_t{rec[1]} << 8 | rec[2];
    if (rec[3] == kTypeData) {
      const std::uint32_t upper = next & 0xFFFF0000u;
      const std::size_t position = upper | address;
      if (position + count > maxLength) return {};
      if (out.size() < position + count) out.resize(position + count, 0x00);
      std::copy(rec + 4, rec + 4 + count, out.begin() + static_cast<std::ptrdiff_t>(position));
      next = upper + address + static_cast<std::uint32_t>(count);
    } else if (rec[3] == kTypeEnd) {
      return out;
    }
  }
  return out;
}
