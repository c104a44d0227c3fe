/*
 * Carries bytes between the program and a peer as events on a virtual clock. Send and PeerOutput
 * each reserve their own direction of the line up to a moment in microseconds, then schedule the
 * delivery for the millisecond that covers it. Whether the port is open, and at which speed, is
 * judged again on delivery to the program.
 */
#include "tests/sim/chips/virtual_link.h"

#include <algorithm>

namespace chipsim {

VirtualLink::VirtualLink(platform::VirtualClock& clock, Peer& peer) : clock_(clock), peer_(peer) {
  peer_.Attach([this](Bytes b, unsigned delayMs, unsigned baud) { PeerOutput(std::move(b), delayMs, baud); },
               [this](unsigned delayMs, std::function<void()> fn) { pending_.push_back(clock_.After(delayMs, std::move(fn))); },
               [this] { PeerHangUp(); });
}

// The scheduled callbacks hold a pointer to this object, so they are cancelled before it goes.
VirtualLink::~VirtualLink() {
  for (auto h : pending_) clock_.Cancel(h);
  peer_.Attach(nullptr, nullptr, nullptr);
}

std::uint64_t VirtualLink::Micros(std::size_t n, unsigned baud) {
  // Rounded up, so a byte never arrives early: one byte at 9600 baud takes 1042 microseconds.
  // Speed 0 takes no time.
  return baud == 0 ? 0 : (static_cast<std::uint64_t>(n) * 10 * 1000000 + baud - 1) / baud;
}

bool VirtualLink::Open(unsigned baud, char parity, unsigned dataBits, unsigned stopBits) {
  if (hungUp_ || failOpen) return false;
  // A wrong format is only recorded; the port still opens.
  if (parity != 'N' || dataBits != 8 || stopBits != 1) notRaw = true;
  open_ = true;
  baud_ = baud;
  ++session_;
  ++opens;
  openBauds.push_back(baud);
  return true;
}

void VirtualLink::Close() { open_ = false; }

bool VirtualLink::Send(const std::uint8_t* data, std::size_t n) {
  if (!open_ || hungUp_) return false;
  ++sends;
  const std::uint64_t now = clock_.NowMs() * 1000;
  const std::uint64_t start = std::max(now, toPeerFreeUs_);
  const std::uint64_t end = start + Micros(n, baud_);
  toPeerFreeUs_ = end;
  Bytes bytes(data, data + n);
  const unsigned baud = baud_;
  // The clock counts milliseconds, so a byte that ends at 1042 microseconds is delivered at 2 ms.
  // The speed is captured because a later Open may change baud_.
  pending_.push_back(clock_.At((end + 999) / 1000, [this, bytes = std::move(bytes), baud] {
    if (!hungUp_) peer_.Receive(bytes.data(), bytes.size(), baud);
  }));
  return true;
}

// The delay runs out first and only then is the line reserved, so replies queue in the order they
// fall due.
void VirtualLink::PeerOutput(Bytes bytes, unsigned delayMs, unsigned baud) {
  pending_.push_back(clock_.After(delayMs, [this, bytes = std::move(bytes), baud]() mutable {
    if (hungUp_) return;
    const std::uint64_t now = clock_.NowMs() * 1000;
    const std::uint64_t start = std::max(now, toProgramFreeUs_);
    const std::uint64_t end = start + Micros(bytes.size(), baud);
    toProgramFreeUs_ = end;
    pending_.push_back(clock_.At((end + 999) / 1000, [this, bytes = std::move(bytes), baud] {
      if (!open_ || hungUp_) return;
      // The receiver may close or reopen the port in the middle of a chunk; the remaining bytes
      // belong to the earlier session and are dropped.
      const std::uint64_t session = session_;
      for (std::uint8_t b : bytes) {
        if (!open_ || session_ != session) return;  // the program closed the port meanwhile
        if (receiver_) receiver_(baud == baud_ ? b : 0x00);
      }
    }));
  }));
}

void VirtualLink::PeerHangUp() {
  if (hungUp_) return;
  hungUp_ = true;
  if (open_) {
    // Scheduled on the clock instead of being called directly from the peer's own call.
    pending_.push_back(clock_.After(0, [this] {
      if (onHangUp_) onHangUp_();
    }));
  }
}

}  // namespace chipsim
