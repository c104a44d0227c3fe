#pragma once
// The target link: the one port object, request and reply frames, the connect handshake (0xDD at 1200 baud,
// then the link at 921600 baud), the exit request (0xBB), the reply receiver with its limits, the one-shot
// communication-failure state, and the busy flag that keeps two host threads from interleaving frames.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driver/target_frame.h"
#include "driver/target_port.h"
#include "platform/clock.h"

namespace tgt {

constexpr int kHandshakeBaud = 1200;
constexpr int kLinkBaud = 921600;
constexpr std::uint64_t kSilenceLimitMs = 5000;     // after the handshake: more than this fails the reply
constexpr std::uint64_t kPreHandshakeWaitMs = 2000;  // before it: the reply wait ends quietly after this
constexpr std::uint64_t kExitReplyWaitMs = 500;      // the session end does not wait longer for the exit reply
constexpr std::uint8_t kHandshakeDoneMark = 0xAA;

constexpr std::uint8_t kCmdHandshake = 0xDD;
constexpr std::uint8_t kCmdExit = 0xBB;

extern std::atomic<TargetPort*> g_targetPort;  // NULL when closed
extern std::uint8_t g_replyBuffer[kReplyBufferSize];
extern std::size_t g_replySize;                 // size of the frame in g_replyBuffer (valid after RecvFrame)
extern std::atomic<std::uint8_t> g_handshakeDone;  // kHandshakeDoneMark after a successful handshake
extern std::atomic<bool> g_commFailed;          // the session's link failed; cleared by the next connect
extern std::atomic<bool> g_linkBusy;
extern std::atomic<bool> g_exitSent;
extern std::atomic<int> g_linkBaud;

// Holds g_linkBusy for one target transaction (request and reply): waits while another thread holds it,
// looking every 3 ms, and takes it atomically. Re-entry on the same thread is a no-op. Releasing the outermost
// lock shows the communication-failure box that RecvFrame held back.
class LinkLock {
 public:
  LinkLock();
  ~LinkLock();
  LinkLock(const LinkLock&) = delete;
  LinkLock& operator=(const LinkLock&) = delete;

 private:
  bool owner_;
};

// The clock of the silence limit (monotonic); tests may replace it.
platform::Clock& LinkClock();
void SetLinkClock(platform::Clock* clock);

// 0 success, -1 failure (nothing left open). An open port is closed first.
int OpenTargetPort(int portNumber, int baud);
void CloseTargetPort();
int SendBytes(TargetPort* port, const std::uint8_t* bytes, std::size_t count);
void ClearRxRing();
// Send one request; bytes still queued from earlier replies are dropped first. Callers hold the LinkLock of
// the transaction.
void SendCmd(std::uint8_t code);
void SendCmdData(std::uint8_t code, const std::uint8_t* payload, std::size_t length);

// The outcome of one reply wait.
enum class RecvStatus {
  kOk,          // a frame with a correct check
  kBadCheck,    // a whole frame with a wrong check byte: only this reply fails
  kNoReply,     // before the handshake: nothing within kPreHandshakeWaitMs
  kStray,       // failure: too many bytes before the 0xAA
  kTooLong,     // failure: the frame would not fit the reply buffer
  kSilence,     // failure: more than kSilenceLimitMs without a byte after the handshake
  kPortFailed,  // failure: the device reported an error (adapter removed)
};

// Receives one reply from source (Read(uint8_t*, size_t) waiting a short while, Failed()) into buf.
template <class Source>
RecvStatus ReceiveFrameFrom(Source& source, platform::Clock& clock, std::uint8_t* buf, std::size_t& size,
                            bool handshakeDone, std::uint64_t silenceLimitMs = kSilenceLimitMs) {
  FrameReceiver rx(buf);
  std::uint64_t last = clock.NowMs();
  for (;;) {
    std::uint8_t byte;
    if (source.Read(&byte, 1) == 1) {
      last = clock.NowMs();
      switch (rx.Feed(byte)) {
        case FrameReceiver::Status::kMore: continue;
        case FrameReceiver::Status::kComplete: size = rx.FrameSize(); return RecvStatus::kOk;
        case FrameReceiver::Status::kBadCheck: size = rx.FrameSize(); return RecvStatus::kBadCheck;
        case FrameReceiver::Status::kTooManyStray: return RecvStatus::kStray;
        case FrameReceiver::Status::kTooLong: return RecvStatus::kTooLong;
      }
      continue;
    }
    if (source.Failed()) return RecvStatus::kPortFailed;
    const std::uint64_t silent = clock.NowMs() - last;
    if (!handshakeDone) {
      if (silent > kPreHandshakeWaitMs) return RecvStatus::kNoReply;
    } else if (silent > silenceLimitMs) {
      return RecvStatus::kSilence;
    }
  }
}

// Receives one reply into g_replyBuffer; true for a frame with a correct check. Fails at once after a
// communication failure or without an open port. A failure of the receiver (kStray, kTooLong, kSilence,
// kPortFailed) sets g_commFailed and closes the port; the one failure box follows when this thread releases
// its outermost LinkLock (never while the link is held), unless the session is ending (g_driverStopped).
bool RecvFrame(std::uint64_t silenceLimitMs = kSilenceLimitMs);
// 0 for the acknowledgement with status 0, else 1.
int WaitAck();
// 0 for the run state "halted", else 1.
int PollRunState();
int Handshake();
int SendExit();
// 0 connected at kLinkBaud, 1 failed. A communication failure of an earlier session is forgotten.
int ConnectTarget();
void DisconnectTarget();

}  // namespace tgt
