#pragma once
// The peers' own framing of the ISP link, written from the wire format as a chip sees it:
//   short request  H LEN CMD data CHK        (H 0x55, or 0xFF for the two header-0xFF chips)
//   long request   55 LENH LENL CMD data CHK (family 0x800)
//   replies        the same forms with header 0xAA (0xFF where a header-0xFF chip says so)
// CHK is the XOR of everything between the header and CHK. Multi-byte fields are big-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace chipsim {

using Bytes = std::vector<std::uint8_t>;

// XOR of b[1] .. b[n-2].
std::uint8_t WireXor(const std::uint8_t* b, std::size_t n);

Bytes ShortReply(std::uint8_t header, std::uint8_t cmd, const Bytes& data);
Bytes LongReply(std::uint8_t cmd, const Bytes& data);

// Status reply AA 03 80 ST 00 CHK (header 0xFF from the header-0xFF chips where they use it).
Bytes StatusReply(std::uint8_t st, std::uint8_t header = 0xAA);

void PutBE(Bytes& b, std::uint64_t v, int bytes);
std::uint32_t GetBE(const std::uint8_t* p, int bytes);

struct Request {
  bool longForm = false;
  std::uint8_t header = 0;
  std::uint8_t cmd = 0;
  Bytes data;   // between CMD and CHK
  Bytes raw;    // the whole frame
  bool checkOk = true;
};

// Takes one request from the front of buf when it is complete; bytes before a header are skipped and
// counted in *skipped. nullopt while the frame is incomplete.
std::optional<Request> TakeShortRequest(Bytes& buf, bool acceptFF, std::size_t* skipped);
std::optional<Request> TakeLongRequest(Bytes& buf, std::size_t* skipped);

}  // namespace chipsim
