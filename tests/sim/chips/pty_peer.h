#pragma once
// Runs a peer on a new pseudo-terminal, in real time on a thread of its own. The program opens the slave
// side (SlavePath) like a serial device; the peer reads and writes the master side. The peer keeps a slave
// descriptor of its own, so the terminal survives the program's close and reopen, and reads the line
// settings the program made from it: every chunk is checked for raw 8N1, and its speed is the speed the
// program set. A reply goes out only while the program's speed is the reply's; otherwise as many garbage
// bytes (0x00) go out, as a UART at the wrong speed would see.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/chips/chip_peer.h"
#include "tests/support/pty_terminal.h"

namespace chipsim {

class PtyPeer {
 public:
  explicit PtyPeer(Peer& peer);
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& SlavePath() const { return pty_.SlavePath(); }
  // Runs fn on the peer's thread and waits for it (to look at the peer safely while it runs).
  void Inspect(const std::function<void()>& fn);
  // Closes the master side: the program sees a hang-up.
  void HangUp();
  // Ends the thread; the peer may then be read directly.
  void Stop();
  bool Running() const { return running_; }

  // Line speed the program has set now (0 when it cannot be read).
  unsigned ProgramSpeed() const;

  // Call before the program opens the port: bytes then take the time a UART needs, 10 bits a byte at the
  // program's speed, in each direction: what the program wrote reaches the peer when its last byte would have
  // arrived, and a reply is written when its last byte would have left the peer's line.
  void PaceAtLineRate() { paced_ = true; }
  // Every chunk that crossed the line, in order (read after Stop).
  struct WireChunk {
    bool fromProgram;
    std::size_t bytes;
    unsigned baud;
  };
  const std::vector<WireChunk>& Wire() const { return wire_; }

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    std::function<void()> fn;
  };
  void Main();
  void WriteAll(const Bytes& b);
  void Close();

  Peer& peer_;
  test_pty::PtyTerminal pty_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> calls_;  // from Inspect and HangUp, run on the thread
  std::vector<Timed> timed_;                  // thread only
  std::vector<std::string> rawProblems_;      // thread only
  bool paced_ = false;
  std::chrono::steady_clock::time_point rxFree_{}, txFree_{};  // thread only: when each direction is idle again
  std::vector<WireChunk> wire_;                                // thread only
};

}  // namespace chipsim
