#pragma once
// Intel HEX fixture lines for tests, built with their own check-byte arithmetic.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace hexfix {

using Bytes = std::vector<std::uint8_t>;

// ":LLAAAATT<data>CC" with a correct check byte unless checkDelta is given.
inline std::string Rec(unsigned address, unsigned type, const Bytes& data, int checkDelta = 0, bool lower = false) {
  Bytes all = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
               static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
  all.insert(all.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : all) sum += b;
  all.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF) + checkDelta));
  std::string s = ":";
  char buf[3];
  for (auto b : all) {
    std::snprintf(buf, sizeof buf, lower ? "%02x" : "%02X", b);
    s += buf;
  }
  return s;
}

// n bytes start, start + 1, ...
inline Bytes Seq(unsigned n, unsigned start = 1) {
  Bytes b(n);
  for (unsigned i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

inline const std::string kEnd = ":00000001FF";

inline std::string Lines(std::initializer_list<std::string> lines, const std::string& eol = "\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// The records of data from address 0 in rows of 16 bytes, and the end record.
inline std::string HexOf(const Bytes& data, unsigned base = 0) {
  std::string s;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, data.size() - at);
    s += Rec(static_cast<unsigned>(base + at), 0, Bytes(data.begin() + at, data.begin() + at + n)) + "\r\n";
  }
  return s + kEnd + "\r\n";
}

}  // namespace hexfix
