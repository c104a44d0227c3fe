/*
 * Turns driver option text into port, baud and option bits, and prints such values back as text.
 * ParseOptions scans for a dash and a known letter and lets ReadInt take the number behind it.
 * FormatOptions writes the options word as a signed int, which ParseOptions casts back to the same
 * bits.
 */
#include "driver/options.h"

#include <climits>
#include <cstdio>

namespace tgt {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads an int at text[i..size) as "%d" would; false when there is none or it does not fit.
bool ReadInt(const char* text, std::size_t size, std::size_t i, long long& value) {
  while (i < size && text[i] != '\0' && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits = 0;
  long long v = 0;
  bool overflow = false;
  while (i < size && text[i] >= '0' && text[i] <= '9') {
    if (!overflow) {
      v = v * 10 + (text[i] - '0');
      // The limit is one above INT_MAX so that -2147483648 still gets through; later digits are
      // not added, which keeps v from overflowing.
      if (v > static_cast<long long>(INT_MAX) + 1) overflow = true;
    }
    ++i;
    ++digits;
  }
  if (digits == 0 || overflow) return false;
  v = negative ? -v : v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = v;
  return true;
}

}  // namespace

DriverOptions ParseOptions(const char* text, std::size_t size) {
  DriverOptions o;
  if (text == nullptr) return o;
  for (std::size_t i = 0; i < size && text[i] != '\0'; ++i) {
    if (text[i] != '-') continue;
    if (i + 1 >= size || text[i + 1] == '\0') break;
    // In "--S3" the first dash has a dash as its letter; the next pass starts at the second dash
    // and finds S.
    const char letter = text[i + 1];
    long long v = 0;
    if ((letter == 'S' || letter == 'B' || letter == 'O') && ReadInt(text, size, i + 2, v)) {
      if (letter == 'S') o.port = static_cast<int>(v);
      if (letter == 'B') o.baud = static_cast<int>(v);
      if (letter == 'O') o.options = static_cast<std::uint32_t>(static_cast<int>(v));
    }
    // the scan goes on from the letter
  }
  return o;
}

std::string FormatOptions(int port, int baud, std::uint32_t options) {
  // The longest result is 41 characters, three 11-character ints and 8 of fixed text, so it fits.
  char text[64];
  std::snprintf(text, sizeof text, "-S%d -B%d -O%d", port, baud, static_cast<int>(options));
  return text;
}

}  // namespace tgt
