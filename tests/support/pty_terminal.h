#pragma once
// A new pseudo-terminal for tests and simulated peers: the code under test opens SlavePath() like a serial
// device; the test or the peer reads and writes Master(). With a slave descriptor held here (the default) the
// terminal survives the program's close and reopen, and the line settings the program made can be read.
// Failures to create the terminal throw std::runtime_error. No GoogleTest here: the peers build without it.
#include <string>

struct termios2;

namespace test_pty {

class PtyTerminal {
 public:
  explicit PtyTerminal(bool holdSlave = true);
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  const std::string& SlavePath() const { return path_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }  // -1 when not held or closed

  void SetMasterNonBlocking();
  // The line settings of the held slave descriptor; false when none is held or they cannot be read.
  bool ReadLine(struct termios2* t) const;
  // Closes the slave descriptor, then the master: the program sees a hang-up.
  void Close();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace test_pty
