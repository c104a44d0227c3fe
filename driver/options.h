#pragma once
// The driver's option text "-S<port> -B<baud> -O<options>" (decimal numbers).
#include <cstddef>
#include <cstdint>
#include <string>

namespace tgt {

struct DriverOptions {
  int port = 1;
  int baud = 1200;
  std::uint32_t options = 0x700;
};

// Parses at most size characters of text (stops at a NUL). Starts from the defaults; every "-S", "-B" or "-O"
// followed by a decimal number (leading blanks and a sign allowed) replaces its value; other letters are
// skipped, and a number outside the int range is ignored.
DriverOptions ParseOptions(const char* text, std::size_t size);
std::string FormatOptions(int port, int baud, std::uint32_t options);

}  // namespace tgt
