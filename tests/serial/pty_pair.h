#pragma once
// A pseudo-terminal for the serial-port tests: the test reads and writes the master side; the port under
// test opens the slave path. A second slave descriptor held here keeps the terminal alive across the port's
// close and reopen and lets the test read the line settings the port made.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/pty_terminal.h"

namespace serial_test {

struct LineSettings {
  unsigned ispeed = 0, ospeed = 0;
  bool raw = false;       // no echo, no line editing, no CR/LF mapping, no output processing, no XON/XOFF
  bool eightN1 = false;   // 8 data bits, no parity, 1 stop bit, no RTS/CTS, CLOCAL and CREAD
};

class PtyPair {
 public:
  const std::string& SlavePath() const { return pty_.SlavePath(); }
  int Master() const { return pty_.Master(); }
  LineSettings Line() const;
  void Write(const std::vector<std::uint8_t>& bytes);
  // Reads until n bytes arrived or timeoutMs passed.
  std::vector<std::uint8_t> Read(std::size_t n, int timeoutMs);
  // Closes both of the test's descriptors: the port sees a hang-up.
  void HangUp();

 private:
  test_pty::PtyTerminal pty_;
};

}  // namespace serial_test
