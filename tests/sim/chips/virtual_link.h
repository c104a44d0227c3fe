#pragma once
// An in-memory serial line between the program and a peer on the virtual clock. Each direction is a line
// of its own: bytes take 10 bit times each at the sender's speed, one after the other, and arrive in one
// delivery when the last of them has. The receiver decodes them only at the sender's speed; at another
// speed it sees as many garbage bytes (0x00), and with its port closed nothing.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/virtual_clock.h"
#include "tests/sim/chips/chip_peer.h"

namespace chipsim {

class VirtualLink {
 public:
  VirtualLink(platform::VirtualClock& clock, Peer& peer);
  ~VirtualLink();

  // --- the program's side of the port ---
  // False once the peer has hung up (the device is gone) or when failOpen is set.
  bool Open(unsigned baud, char parity, unsigned dataBits, unsigned stopBits);
  void Close();
  bool IsOpen() const { return open_; }
  unsigned ProgramBaud() const { return baud_; }
  // False when the port is not open.
  bool Send(const std::uint8_t* data, std::size_t n);
  // Bytes that reach the program, one call per byte, in order.
  void SetReceiver(std::function<void(std::uint8_t)> fn) { receiver_ = std::move(fn); }
  // The open port saw the peer hang up.
  void SetHangUpHandler(std::function<void()> fn) { onHangUp_ = std::move(fn); }

  bool failOpen = false;
  int opens = 0;
  int sends = 0;                     // frames the program handed to the line
  std::vector<unsigned> openBauds;   // speed of each open
  bool notRaw = false;               // an open asked for anything but 8N1

 private:
  void PeerOutput(Bytes bytes, unsigned delayMs, unsigned baud);
  void PeerHangUp();
  static std::uint64_t Micros(std::size_t n, unsigned baud);

  platform::VirtualClock& clock_;
  Peer& peer_;
  std::function<void(std::uint8_t)> receiver_;
  std::function<void()> onHangUp_;
  bool open_ = false;
  bool hungUp_ = false;
  unsigned baud_ = 0;
  std::uint64_t session_ = 0;
  std::uint64_t toPeerFreeUs_ = 0, toProgramFreeUs_ = 0;
  std::vector<std::uint64_t> pending_;  // clock handles, cancelled on destruction
};

}  // namespace chipsim
