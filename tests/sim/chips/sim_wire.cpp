/*
 * Builds reply frames and cuts request frames out of a receive buffer. The two takers change the
 * buffer only to drop bytes before a header or to remove one whole frame, so a caller can append
 * what arrives and call again until nothing comes back. A frame with a wrong check byte is still
 * removed and returned, with checkOk false, which leaves the reaction to the caller.
 */
#include "tests/sim/chips/sim_wire.h"

namespace chipsim {

// The first and last bytes are left out, so frames of fewer than three bytes give 0.
std::uint8_t WireXor(const std::uint8_t* b, std::size_t n) {
  std::uint8_t x = 0;
  for (std::size_t i = 1; i + 1 < n; ++i) x ^= b[i];
  return x;
}

// Appends the low bytes of v, highest first: 0x1234 in 2 bytes adds 12 34, and anything above them
// is dropped.
void PutBE(Bytes& b, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetBE(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

Bytes ShortReply(std::uint8_t header, std::uint8_t cmd, const Bytes& data) {
  Bytes f;
  f.reserve(data.size() + 4);
  f.push_back(header);
  // The length counts CMD and the data, but neither itself nor the check byte: two data bytes give
  // 3. One byte of length leaves room for 254 data bytes.
  f.push_back(static_cast<std::uint8_t>(data.size() + 1));
  f.push_back(cmd);
  f.insert(f.end(), data.begin(), data.end());
  // A placeholder for the check byte; WireXor skips the last position.
  f.push_back(0);
  f.back() = WireXor(f.data(), f.size());
  return f;
}

Bytes LongReply(std::uint8_t cmd, const Bytes& data) {
  const std::size_t len = data.size() + 1;
  Bytes f;
  f.reserve(data.size() + 5);
  for (std::uint8_t b : {std::uint8_t{0xAA}, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), cmd})
    f.push_back(b);
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(0);
  f.back() = WireXor(f.data(), f.size());
  return f;
}

Bytes StatusReply(std::uint8_t st, std::uint8_t header) { return ShortReply(header, 0x80, {st, 0x00}); }

std::optional<Request> TakeShortRequest(Bytes& buf, bool acceptFF, std::size_t* skipped) {
  std::size_t start = 0;
  while (start < buf.size() && buf[start] != 0x55 && !(acceptFF && buf[start] == 0xFF)) ++start;
  if (start > 0) {
    if (skipped) *skipped += start;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
  }
  if (buf.size() < 2) return std::nullopt;
  // The length covers CMD and data; the header, the length byte and the check byte add 3. A length
  // of 3 means a frame of 6 bytes with 2 data bytes.
  const std::size_t total = static_cast<std::size_t>(buf[1]) + 3;
  if (buf[1] == 0 || buf.size() < total) return std::nullopt;
  Request r;
  r.header = buf[0];
  r.cmd = buf[2];
  r.raw.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(total));
  r.data.assign(r.raw.begin() + 3, r.raw.end() - 1);
  r.checkOk = WireXor(r.raw.data(), r.raw.size()) == r.raw.back();
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(total));
  return r;
}

std::optional<Request> TakeLongRequest(Bytes& buf, std::size_t* skipped) {
  std::size_t start = 0;
  while (start < buf.size() && buf[start] != 0x55) ++start;
  if (start > 0) {
    if (skipped) *skipped += start;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
  }
  if (buf.size() < 3) return std::nullopt;
  const std::size_t len = (static_cast<std::size_t>(buf[1]) << 8) | buf[2];
  // One more than in the short form, for the second length byte.
  const std::size_t total = len + 4;
  if (len == 0 || buf.size() < total) return std::nullopt;
  Request r;
  r.longForm = true;
  r.header = buf[0];
  r.cmd = buf[3];
  r.raw.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(total));
  r.data.assign(r.raw.begin() + 4, r.raw.end() - 1);
  r.checkOk = WireXor(r.raw.data(), r.raw.size()) == r.raw.back();
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(total));
  return r;
}

}  // namespace chipsim
