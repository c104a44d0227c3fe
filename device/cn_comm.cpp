/*
 * Drives one serial port through a tty descriptor that the caller's thread and a watch thread
 * share. Open runs OpenHandle, SetupPort and StartWatch in that order, and CloseLocked undoes a
 * failure in one of them. Read and Write work on the descriptor with poll and a deadline, while
 * the watch thread turns line state into bits that HandleEvents passes to the virtual hooks. An
 * eventfd wakes that thread, so it must exist before Open and outlive the join in StopWatch.
 */
#include "device/cn_comm.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "device/common_helpers.h"
#include "platform/port_catalogue.h"
#include "platform/tty_line.h"

namespace {

using Steady = std::chrono::steady_clock;

// Pause between two reports while bytes stay unread: poll would return at once for them, so
// without it the watch loop would spin.
constexpr int kWatchIdleMs = 10;

// Waits for events on fd until the deadline; returns the revents (0 on timeout or EINTR).
short PollUntil(int fd, short events, Steady::time_point deadline) {
  const auto left = deadline - Steady::now();
  if (left <= Steady::duration::zero()) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  // 1.5 s left gives {1, 500000000}. Whole milliseconds, as poll takes them, would cut a rest
  // below 1 ms to 0 and make the callers spin.
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  pollfd p{fd, events, 0};
  if (::ppoll(&p, 1, &ts, nullptr) <= 0) return 0;
  return p.revents;
}

}  // namespace

CnComm::CnComm() {
  Init();
}

CnComm::~CnComm() {
  // Inside a destructor the virtual calls reach CnComm's own versions. A subclass with hooks must
  // close the port in its own destructor, because the watch thread could otherwise still run when
  // the subclass part is gone.
  if (IsOpen()) Close(500);
  Destroy();
}

void CnComm::Init() {
  fd_ = -1;
  portNumber_ = -1;
  portName_.clear();
  timeouts_ = Timeouts{};
  eventMask_ = kWatchedEvents;
  // Non-blocking, because StartWatch reads it until it is empty. If creation fails the -1 stays
  // and OpenHandle refuses to open.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void CnComm::Destroy() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
}

bool CnComm::Open(int portNumber, unsigned baud) {
  if (portNumber < kMinPort || portNumber > kMaxPort) return false;
  // Has to come before the guard: Close locks the same non-recursive mutex.
  if (IsOpen()) Close(500);
  std::lock_guard<std::mutex> guard(lock_);
  portNumber_ = portNumber;
  portName_ = "COM" + std::to_string(portNumber);
  baud_ = baud;
  if (OpenHandle() && SetupPort() && StartWatch()) return true;
  CloseLocked();
  return false;
}

bool CnComm::OpenHandle() {
  if (wakeFd_ < 0) return false;
  const auto path = platform::ResolveComPort(portName_);
  if (!path) return false;
  const int fd = platform::OpenTtyExclusive(*path);  // without sharing
  if (fd < 0) return false;
  devicePath_ = *path;
  fd_ = fd;
  // 8 data bits, even parity with parity checking, one stop bit.
  platform::TtyLineSettings line;
  line.baud = baud_;
  line.parity = 'E';
  return platform::ConfigureTtyLine(fd_, line) == 0;
}

bool CnComm::SetupPort() {
  // The tty layer keeps its own queues (4096 bytes and more); only the deadlines and a clean start are set.
  timeouts_ = Timeouts{};
  ClearCommError();  // start counting from now
  return platform::FlushTty(fd_) == 0;
}

bool CnComm::StartWatch() {
  std::uint64_t drain = 0;
  // A stop leaves the eventfd counter raised, which would end the new thread at its first wait.
  // The first read resets it, the next fails with EAGAIN and ends the loop.
  while (::read(wakeFd_, &drain, sizeof drain) > 0) {
  }
  running_ = true;
  watchRunning_ = true;
  try {
    watch_ = std::thread([this] {
      WatchLoopOverlapped();
      watchRunning_ = false;
    });
  } catch (const std::system_error&) {
    running_ = false;
    watchRunning_ = false;
    return false;
  }
  return true;
}

void CnComm::StopWatch() {
  // The watch loop does not read the counter, so a stop signalled just before the thread enters
  // poll still wakes it. The join must not happen on the watch thread itself, so a hook may not
  // call Close.
  running_ = false;
  eventMask_ = 0;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
  if (watch_.joinable()) watch_.join();
  eventMask_ = kWatchedEvents;
}

void CnComm::Close(unsigned timeoutMs) {
  (void)timeoutMs;
  std::lock_guard<std::mutex> guard(lock_);
  CloseLocked();
}

void CnComm::CloseLocked() {
  // The caller holds lock_. The thread is joined before the descriptor closes, or it could go on
  // polling a number that the system has given to another file.
  StopWatch();
  if (fd_ >= 0) {
    platform::FlushTty(fd_);
    platform::CloseTty(fd_);  // also drops the advisory lock
  }
  fd_ = -1;
}

void CnComm::PurgeInput() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

bool CnComm::ClearCommError() {
  if (fd_ < 0) return false;
  serial_icounter_struct c{};
  // Pseudo-terminals and some adapters keep no counters: no errors to report then.
  if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) return false;
  // The driver's counters keep running, so new errors show as a sum that differs from the stored
  // one: 2 framing and 3 parity errors give 5, and a second call with the same 5 gives false.
  // Widening the first operand keeps the whole addition in 64 bits.
  const std::uint64_t total = std::uint64_t(unsigned(c.frame)) + unsigned(c.overrun) + unsigned(c.parity) +
                              unsigned(c.brk) + unsigned(c.buf_overrun);
  return errorCount_.exchange(total) != total;
}

std::size_t CnComm::InputQueued() const {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
  return std::size_t(n);
}

std::size_t CnComm::Read(void* buffer, std::size_t count) {
  if (fd_ < 0 || count == 0) return 0;
  if (ClearCommError()) {
    DebugPrintf("12222222222222\n");
    PurgeInput();
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  const auto start = Steady::now();
  // For 10 bytes the total limit is 20 + 5 * 10 = 70 ms; if the last byte came after 30 ms, the
  // gap rule ends the read at 50 ms instead.
  const auto total = start + std::chrono::milliseconds(timeouts_.readConstant + timeouts_.readMultiplier * count);
  const auto interval = std::chrono::milliseconds(timeouts_.readInterval);
  std::size_t got = 0;
  Steady::time_point last{};
  while (got < count) {
    auto deadline = total;
    if (got > 0 && last + interval < deadline) deadline = last + interval;
    const ssize_t n = ::read(fd_, out + got, count - got);
    if (n > 0) {
      got += std::size_t(n);
      last = Steady::now();
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;  // hang-up or a failed read
    const short ev = PollUntil(fd_, POLLIN, deadline);
    if (ev == 0) {
      // PollUntil also gives 0 for an interrupted wait; the clock tells that from a timeout.
      if (Steady::now() >= deadline) break;
      continue;
    }
    if ((ev & POLLIN) == 0) return 0;  // POLLHUP / POLLERR without data
  }
  return got;
}

std::size_t CnComm::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0 || count == 0) return 0;
  ClearCommError();  // output errors have nothing pending to abort: writes complete before returning
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // A write that is only partly done by then counts as failed, so the result is either count or 0.
  const auto deadline =
      Steady::now() + std::chrono::milliseconds(timeouts_.writeConstant + timeouts_.writeMultiplier * count);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, count - done);
    if (n > 0) {
      done += std::size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
    const short ev = PollUntil(fd_, POLLOUT, deadline);
    if (ev == 0 && Steady::now() >= deadline) return 0;
    if (ev & (POLLHUP | POLLERR)) return 0;
  }
  return done;
}

bool CnComm::WaitWake(int ms) {
  pollfd p{wakeFd_, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

void CnComm::WatchLoopOverlapped() {
  bool hungUp = false;
  while (running_ && fd_ >= 0) {
    // poll would report a hang-up again at once each time, so after one the loop waits on the
    // eventfd alone.
    if (hungUp) {
      // The line is gone: nothing more to watch until Close.
      if (WaitWake(-1)) break;
      continue;
    }
    const bool errors = ClearCommError();
    if (errors || InputQueued() > 0) {
      HandleEvents((errors ? EV_ERR : 0) | EV_RXCHAR);
      if (WaitWake(kWatchIdleMs)) break;
      continue;
    }
    pollfd p[2] = {{fd_, POLLIN | POLLPRI, 0}, {wakeFd_, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (WaitWake(kWatchIdleMs)) break;
      continue;
    }
    if (p[1].revents & POLLIN) break;
    std::uint32_t events = 0;
    if (p[0].revents & POLLIN) events |= EV_RXCHAR;
    if (p[0].revents & POLLPRI) events |= EV_BREAK;
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      events |= EV_ERR;
      hungUp = true;
    }
    events &= eventMask_;
    if (events != 0) HandleEvents(events);
  }
}

void CnComm::HandleEvents(std::uint32_t events) {
  // The reader may have emptied the queue since the event was seen, so it is asked again.
  if ((events & EV_RXCHAR) && InputQueued() > 0) OnReceive();
  if (events & EV_TXEMPTY) OnTxEmpty();
  if (events & EV_CTS) OnCTS();
  if (events & EV_DSR) OnDSR();
  if (events & EV_RLSD) OnRLSD();
  if (events & EV_BREAK) OnBreak();
  if (events & EV_ERR) OnError();
  if (events & EV_RING) OnRing();
  if (events & EV_RXFLAG) OnRxFlag();
}

// Message numbers a notification target would get (none is set in this program).
namespace {
constexpr unsigned kNotifyBase = 0x0400 + 0x100;
}

void CnComm::Notify(unsigned, std::uint32_t, bool) {}
void CnComm::OnReceive() { Notify(kNotifyBase + 0, 0, true); }
void CnComm::OnDSR() { Notify(kNotifyBase + 1, 0, true); }
void CnComm::OnCTS() { Notify(kNotifyBase + 2, 0, true); }
void CnComm::OnBreak() { Notify(kNotifyBase + 3, 0, true); }
void CnComm::OnTxEmpty() { Notify(kNotifyBase + 4, 0, true); }
void CnComm::OnError() { Notify(kNotifyBase + 5, 0, true); }
void CnComm::OnRing() { Notify(kNotifyBase + 6, 0, true); }
void CnComm::OnRLSD() { Notify(kNotifyBase + 7, 0, true); }
void CnComm::OnRxFlag() { Notify(kNotifyBase + 8, 0, true); }
