/*
 * Runs request and reply transactions over one shared port. A caller takes LinkLock, SendCmdData
 * empties the receive ring and writes a frame, and RecvFrame leaves the answer in g_replyBuffer
 * for a parser. The next reply overwrites that buffer, so the lock has to be held until its
 * content has been used. ConnectTarget opens the port slowly for the handshake and reopens it at
 * link speed; a receiver failure closes it until the next connect.
 */
#include "driver/target_link.h"

#include <chrono>
#include <string>
#include <thread>

#include "driver/driver_state.h"
#include "driver/host_io.h"
#include "driver/mem_shadow.h"
#include "platform/debug.h"
#include "platform/port_catalogue.h"

namespace tgt {

std::atomic<TargetPort*> g_targetPort{nullptr};
std::uint8_t g_replyBuffer[kReplyBufferSize];
std::size_t g_replySize = 0;
std::atomic<std::uint8_t> g_handshakeDone{0};
std::atomic<bool> g_commFailed{false};
std::atomic<bool> g_linkBusy{false};
std::atomic<bool> g_exitSent{false};
std::atomic<int> g_linkBaud{kHandshakeBaud};

namespace {

// Per thread, so that a nested LinkLock sees that its own thread already has the link and does not
// wait for itself.
thread_local bool t_holdsLink = false;
// The failure box of this thread, held back until its outermost LinkLock is released: a host that shows boxes
// on a thread which is itself waiting for the link (a stop request) would otherwise never see it.
thread_local bool t_failureBoxPending = false;
std::atomic<platform::Clock*> g_clock{nullptr};

}  // namespace

LinkLock::LinkLock() : owner_(!t_holdsLink) {
  if (!owner_) return;
  while (g_linkBusy.exchange(true, std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  t_holdsLink = true;
}

LinkLock::~LinkLock() {
  if (!owner_) return;
  t_holdsLink = false;
  g_linkBusy.store(false, std::memory_order_release);
  if (t_failureBoxPending) {
    // Cleared before the box is shown, so a LinkLock released on this thread while the box is up
    // does not show it again.
    t_failureBoxPending = false;
    AgdiErrorBox("Communication Fail!!!");
  }
}

platform::Clock& LinkClock() {
  platform::Clock* c = g_clock.load();
  return c != nullptr ? *c : platform::RealClock();
}

void SetLinkClock(platform::Clock* clock) { g_clock.store(clock); }

// Taking the lock keeps the port from being deleted in the middle of another thread's transaction.
// Called with the link already held, as from RecvFrame, the inner lock does nothing.
void CloseTargetPort() {
  LinkLock lock;
  TargetPort* port = g_targetPort.exchange(nullptr);
  if (port == nullptr) return;
  port->Close();
  port->CloseHandles();
  delete port;
}

int OpenTargetPort(int portNumber, int baud) {
  CloseTargetPort();
  const std::string name = "COM" + std::to_string(portNumber);
  const auto device = platform::ResolveComPort(name);
  if (!device) {
    platform::DebugOutput("Tgtlink: " + name + " is not present\n");
    return -1;
  }
  auto* port = new TargetPort;
  const int rc = port->Open(*device, baud, 0, 8);
  if (rc != 0) {
    platform::DebugOutput("Tgtlink: cannot open " + name + " (" + *device + "): error " + std::to_string(rc) + "\n");
    delete port;
    return -1;
  }
  g_linkBaud.store(baud);
  LinkLock lock;
  // Published only after Open succeeded, so other threads find either no port or one that is
  // already running.
  g_targetPort.store(port);
  return 0;
}

int SendBytes(TargetPort* port, const std::uint8_t* bytes, std::size_t count) {
  return port != nullptr ? port->Write(bytes, count) : 0;
}

void ClearRxRing() {
  if (TargetPort* port = g_targetPort.load()) port->ClearRing();
}

void SendCmd(std::uint8_t code) { SendCmdData(code, nullptr, 0); }

void SendCmdData(std::uint8_t code, const std::uint8_t* payload, std::size_t length) {
  LinkLock lock;
  // Whatever is still queued (a duplicated or stray frame) must not be taken for this request's reply.
  ClearRxRing();
  const std::vector<std::uint8_t> frame = BuildRequest(code, payload, length);
  // The write result is not examined; a request that did not go out shows up as a missing reply in
  // RecvFrame.
  SendBytes(g_targetPort.load(), frame.data(), frame.size());
}

// A wrong check byte or a quiet pre-handshake timeout costs only this reply and keeps the port
// open; the other failures end the session's link. silenceLimitMs applies only once
// g_handshakeDone holds its mark; before that, kPreHandshakeWaitMs rules.
bool RecvFrame(std::uint64_t silenceLimitMs) {
  if (g_commFailed.load()) return false;
  LinkLock lock;
  TargetPort* port = g_targetPort.load();
  if (port == nullptr) return false;
  std::size_t size = 0;
  const RecvStatus st =
      ReceiveFrameFrom(*port, LinkClock(), g_replyBuffer, size, g_handshakeDone.load() == kHandshakeDoneMark,
                       silenceLimitMs);
  switch (st) {
    case RecvStatus::kOk:
      g_replySize = size;
      return true;
    case RecvStatus::kBadCheck:
    case RecvStatus::kNoReply:
      g_replySize = 0;
      return false;
    case RecvStatus::kStray:
    case RecvStatus::kTooLong:
    case RecvStatus::kSilence:
    case RecvStatus::kPortFailed:
      break;
  }
  g_replySize = 0;
  // Shown once the link is released; a session that is ending has nothing left to report it to.
  if (!g_commFailed.exchange(true) && !g_driverStopped.load()) t_failureBoxPending = true;
  CloseTargetPort();
  return false;
}

int WaitAck() { return RecvFrame() ? ParseAck(g_replyBuffer, g_replySize) : 1; }

int PollRunState() { return RecvFrame() ? ParseRunState(g_replyBuffer, g_replySize) : 1; }

int Handshake() {
  // Without the mark, an absent target ends the wait as kNoReply, so a failed connect attempt
  // raises no communication failure.
  g_handshakeDone.store(0);
  LinkLock lock;
  SendCmd(kCmdHandshake);
  return WaitAck() == 0 ? 0 : 1;
}

int SendExit() {
  LinkLock lock;
  SendCmd(kCmdExit);
  (void)RecvFrame(kExitReplyWaitMs);
  return 0;
}

int ConnectTarget() {
  CloseTargetPort();
  // Has to precede the handshake: RecvFrame refuses to receive while this flag is set.
  g_commFailed.store(false);  // a failure belongs to the session it happened in
  g_exitSent.store(false);
  if (OpenTargetPort(g_portNumber.load(), kHandshakeBaud) != 0) return 1;
  ClearRxRing();
  if (Handshake() != 0) {
    CloseTargetPort();
    return 1;
  }
  // The speed is fixed when a port is opened, so moving from 1200 to 921600 baud takes a close and
  // a new open. From here on the reply waits use the silence limit.
  g_handshakeDone.store(kHandshakeDoneMark);
  CloseTargetPort();
  return OpenTargetPort(g_portNumber.load(), kLinkBaud) == 0 ? 0 : 1;
}

void DisconnectTarget() {
  // The exchange lets one exit request through per connect; a repeated call still closes the port
  // and frees the shadow.
  if (!g_exitSent.exchange(true)) {
    LinkLock lock;
    SendExit();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  CloseTargetPort();
  FreeShadow();
}

}  // namespace tgt
