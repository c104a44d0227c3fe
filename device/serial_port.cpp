/*
 * Runs a tty session split between the owner's thread and one reader thread that waits in poll.
 * Received bytes go from the reader into rx, and a posted Drain hands them to the owner; sends are
 * written directly when the queue is empty, and what the driver does not take waits in tx for the
 * reader to write. The session mutex covers both queues and the end-of-session flags, and an
 * eventfd gets the reader out of poll. OpenPort closes the previous session first, and Close joins
 * the reader before it releases the descriptors.
 */
#include "device/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/port_catalogue.h"
#include "platform/text.h"
#include "platform/tty_line.h"

std::atomic<bool> g_serialError{false};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
// Closing waits for queued output at most this long beyond its time on the line.
constexpr auto kDrainSlack = std::chrono::milliseconds(300);
constexpr auto kDrainLimit = std::chrono::milliseconds(5000);
// After an abort the UI thread waits no longer than this for output nobody waits for any more.
constexpr auto kAbortDrainLimit = std::chrono::milliseconds(300);

}  // namespace

// Held by shared_ptr so that the reader and the posted tasks can keep a weak_ptr: a task that runs
// after the port object is gone finds nothing to lock and does nothing.
struct CSerialPort::Impl : std::enable_shared_from_this<CSerialPort::Impl> {
  struct Session {
    int fd = -1;
    int wakeFd = -1;
    unsigned port = 0;
    unsigned baud = 0;
    std::uint32_t mask = 0;
    std::uint64_t generation = 0;
    SerialPortOwner* owner = nullptr;
    std::thread reader;

    std::mutex mu;  // guards everything below, and every write() on fd
    std::vector<std::uint8_t> rx;  // received, not yet handed to the owner
    // Set when a Drain task is posted and cleared when Drain finds nothing more to do, so a burst
    // of chunks costs one task.
    bool drainPosted = false;
    std::vector<std::uint8_t> tx;  // queued output from txHead on
    std::size_t txHead = 0;
    bool stop = false;          // ClosePort: drain and end
    bool writeError = false;    // a write on the owner's thread failed; the reader ends the session
    bool failed = false;        // the session ended by a failure; fd is closed
    Clock::time_point drainDeadline{};

    bool delivering = true;  // owner's thread only: cleared when the session is closed
  };

  SerialPortOwner* owner = nullptr;
  std::shared_ptr<Session> current;
  std::uint64_t generation = 0;
  bool draining = false;
  bool reentered = false;

  static void Wake(Session& s) {
    const std::uint64_t one = 1;
    // The reader polls without a timeout, so a changed flag or queue could go unnoticed without
    // this write. The result can be ignored: a write that would overflow the counter means the
    // eventfd is readable already.
    [[maybe_unused]] ssize_t r = ::write(s.wakeFd, &one, sizeof one);
  }

  // Writes queued bytes while the descriptor takes them. Caller holds s.mu. False on a write error.
  static bool WriteQueued(Session& s) {
    // A short write only moves txHead; with 10 bytes queued and 6 taken before EAGAIN, txHead is 6
    // and the last 4 wait for the next POLLOUT. That counts as success.
    while (s.txHead < s.tx.size()) {
      const ssize_t n = ::write(s.fd, s.tx.data() + s.txHead, s.tx.size() - s.txHead);
      if (n > 0) {
        s.txHead += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        return true;
      } else {
        return false;
      }
    }
    s.tx.clear();
    s.txHead = 0;
    return true;
  }

  // Reader thread: ends the session after a failure, once.
  static void Fail(const std::shared_ptr<Session>& s, const std::weak_ptr<Impl>& weak, SerialFailure what) {
    {
      // Closing under the lock keeps SendBytes from writing to a descriptor that is closed or
      // whose number has been reused; it checks failed under the same lock.
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->failed) return;
      s->failed = true;
      if (s->fd >= 0) {
        platform::CloseTty(s->fd);
        s->fd = -1;
      }
      s->tx.clear();
      s->txHead = 0;
    }
    g_serialError = true;
    s->owner->PostToOwner([weak, s, what] {
      if (auto impl = weak.lock()) impl->NotifyFailure(s, what);
    });
  }

  static void Deliver(const std::shared_ptr<Session>& s, const std::weak_ptr<Impl>& weak, const std::uint8_t* data,
                      std::size_t n) {
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      s->rx.insert(s->rx.end(), data, data + n);
      if (!s->drainPosted) {
        s->drainPosted = true;
        post = true;
      }
    }
    if (post) {
      s->owner->PostToOwner([weak, s] {
        if (auto impl = weak.lock()) impl->Drain(s);
      });
    }
  }

  // After ClosePort: sends what is still queued and waits for the driver to empty its buffer, until the deadline.
  static void DrainOutput(Session& s) {
    // Two stages: first tx is moved into the driver, then the driver's own queue is watched until
    // it is empty. Both stop at drainDeadline, even with bytes left.
    for (;;) {
      Clock::time_point deadline;
      {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.failed || s.writeError) return;
        if (s.txHead >= s.tx.size()) break;
        if (!WriteQueued(s)) return;
        if (s.txHead >= s.tx.size()) break;
        deadline = s.drainDeadline;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd p{s.fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    }
    while (Clock::now() < s.drainDeadline) {
      int queued = 0;
      if (platform::TtyOutputQueued(s.fd, &queued) != 0 || queued <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static void ReaderMain(std::shared_ptr<Session> s, std::weak_ptr<Impl> weak) {
    std::uint8_t buf[kReadChunk];
    for (;;) {
      bool wantOut = false;
      bool stop = false;
      {
        std::lock_guard<std::mutex> lock(s->mu);
        if (s->writeError) break;
        stop = s->stop;
        wantOut = s->txHead < s->tx.size();
      }
      if (stop) {
        DrainOutput(*s);
        return;
      }
      // POLLOUT is asked for only with output queued; an idle line is normally writable, and poll
      // would then return at once, over and over.
      pollfd fds[2] = {{s->fd, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}, {s->wakeFd, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail(s, weak, SerialFailure::kHangUp);
        return;
      }
      if (fds[1].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(s->wakeFd, &v, sizeof v);
      }
      // Input is looked at before the hang-up bits, so bytes that came in ahead of a hang-up are
      // still delivered. The hang-up is acted on in a later turn, when POLLIN is gone or read
      // gives no data.
      if (fds[0].revents & POLLIN) {
        const ssize_t n = ::read(s->fd, buf, sizeof buf);
        if (n > 0) {
          Deliver(s, weak, buf, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          Fail(s, weak, SerialFailure::kHangUp);
          return;
        }
      } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        Fail(s, weak, SerialFailure::kHangUp);
        return;
      }
      if (fds[0].revents & POLLOUT) {
        std::lock_guard<std::mutex> lock(s->mu);
        if (!s->failed && !WriteQueued(*s)) s->writeError = true;
      }
    }
    Fail(s, weak, SerialFailure::kWriteFailed);
  }

  // Owner's thread.
  void Drain(const std::shared_ptr<Session>& s) {
    if (draining) {
      reentered = true;  // a nested event loop: the running drain goes on after the handler returns
      return;
    }
    // A handler may destroy the port object; this reference keeps Impl alive until Drain returns.
    auto keep = shared_from_this();
    draining = true;
    std::vector<std::uint8_t> batch;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(s->mu);
        // The empty test and the clearing of drainPosted share one lock, so a chunk that Deliver
        // adds afterwards finds the flag false and posts a new task.
        if (s->rx.empty() || !s->delivering || current != s) {
          s->drainPosted = false;
          if (!s->delivering) s->rx.clear();
          break;
        }
        // batch is empty here, so the swap empties rx and lets the handlers run without the lock
        // while the reader keeps adding.
        batch.swap(s->rx);
      }
      for (std::uint8_t b : batch) {
        // Checked again for each byte because the handler may have closed or reopened the port,
        // and the rest of the batch belongs to the old session.
        if (!s->delivering || current != s) break;
        s->owner->OnSerialMessage(WM_SERIAL_RX_BYTE, b, s->port);
        if (b == kSerialEventChar && (s->mask & EV_RXFLAG) && s->delivering && current == s)
          s->owner->OnSerialMessage(WM_SERIAL_RX_FLAG, 0, s->port);
      }
      batch.clear();
    }
    draining = false;
    if (reentered) {
      reentered = false;
      auto c = current;
      // A handler that reopened the port and ran a nested loop may have used up the new session's
      // Drain task in the early return above. Its drainPosted is then still true and Deliver would
      // post no other, so a fresh task is posted here.
      if (c && c != s) {
        {
          std::lock_guard<std::mutex> lock(c->mu);
          c->drainPosted = true;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        c->owner->PostToOwner([weak, c] {
          if (auto impl = weak.lock()) impl->Drain(c);
        });
      }
    }
  }

  void NotifyFailure(const std::shared_ptr<Session>& s, SerialFailure what) {
    if (current != s || !s->delivering) return;
    s->owner->OnSerialFailure(what, s->port);
  }

  void Close(std::chrono::milliseconds limit = kDrainLimit) {
    auto s = std::move(current);
    current.reset();
    if (!s) return;
    s->delivering = false;
    {
      std::lock_guard<std::mutex> lock(s->mu);
      const std::size_t pending = s->tx.size() - s->txHead;
      // 10 bits a byte on the line, plus slack; never unbounded.
      auto onLine = std::chrono::milliseconds(s->baud ? (pending * 10 * 1000) / s->baud : 0);
      // 960 bytes at 9600 baud need 1000 ms, so the deadline is 1300 ms away; 9600 bytes would
      // need 10000 ms and are cut to the 5000 ms of kDrainLimit. AbortPort passes 300 ms, which
      // then is the whole wait.
      s->drainDeadline = Clock::now() + std::min<std::chrono::milliseconds>(onLine + kDrainSlack, limit);
      s->stop = true;
    }
    Wake(*s);
    // The reader uses fd and wakeFd in poll without the lock, so both have to stay open here until
    // it has ended.
    if (s->reader.joinable()) s->reader.join();
    {
      std::lock_guard<std::mutex> lock(s->mu);
      if (s->fd >= 0) {
        platform::CloseTty(s->fd);
        s->fd = -1;
      }
    }
    if (s->wakeFd >= 0) ::close(s->wakeFd);
    s->wakeFd = -1;
  }
};

CSerialPort::CSerialPort() : impl_(std::make_shared<Impl>()) {}

CSerialPort::~CSerialPort() { impl_->Close(); }

bool CSerialPort::OpenPort(SerialPortOwner* owner, unsigned portNumber, unsigned baud, char parity,
                           unsigned dataBits, unsigned stopBits, std::uint32_t eventMask) {
  impl_->Close();
  g_serialError = false;
  impl_->owner = owner;
  if (owner == nullptr) return false;

  lastOpenFailure_ = {};
  const auto path = platform::ResolveComPort("COM" + std::to_string(portNumber));
  if (!path) {
    lastOpenFailure_.error = ENODEV;
    return false;
  }
  lastOpenFailure_.device = *path;
  const int fd = platform::OpenTtyExclusive(*path);
  if (fd < 0) {
    lastOpenFailure_.error = -fd;
    return false;
  }
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    lastOpenFailure_.error = errno;
    platform::CloseTty(fd);
    return false;
  }

  // Reads block for one byte; no hang-up on close.
  platform::TtyLineSettings line;
  line.baud = baud;
  line.parity = parity;
  line.dataBits = dataBits;
  line.stopBits = stopBits;
  const bool configured = platform::ConfigureTtyLine(fd, line) == 0;
  platform::RaiseRts(fd);  // fails on pseudo-terminals; not an open failure
  platform::FlushTty(fd);

  auto s = std::make_shared<Impl::Session>();
  s->fd = fd;
  s->wakeFd = wakeFd;
  s->port = portNumber;
  s->baud = baud;
  s->mask = eventMask;
  s->owner = owner;
  s->generation = ++impl_->generation;
  impl_->current = s;
  s->reader = std::thread(&Impl::ReaderMain, s, std::weak_ptr<Impl>(impl_));

  // Reported only now, with current set and the reader started, so the owner can already use or
  // close the port from the callback.
  if (!configured) {
    g_serialError = true;
    owner->OnSerialFailure(SerialFailure::kDriverError, portNumber);
  }
  return true;
}

bool CSerialPort::SendBytes(const std::uint8_t* bytes, std::size_t count) {
  auto s = impl_->current;
  bool closed = !s;
  bool wake = false;
  bool failed = false;  // taken under the lock: the reader sets writeError there
  if (s) {
    std::lock_guard<std::mutex> lock(s->mu);
    if (s->failed || s->writeError) {
      closed = true;
    } else if (count > 0) {
      // A direct write is allowed only with an empty queue; otherwise new bytes would overtake
      // those still waiting. Of 100 bytes with 60 accepted, the last 40 go into tx below.
      if (s->txHead >= s->tx.size()) {
        s->tx.clear();
        s->txHead = 0;
        while (count > 0) {
          const ssize_t n = ::write(s->fd, bytes, count);
          if (n > 0) {
            bytes += n;
            count -= static_cast<std::size_t>(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else if (n < 0 && errno == EAGAIN) {
            break;
          } else {
            s->writeError = true;
            break;
          }
        }
      }
      if (s->writeError) {
        g_serialError = true;
        wake = true;
      } else if (count > 0) {
        s->tx.insert(s->tx.end(), bytes, bytes + count);
        wake = true;
      }
    }
    failed = s->writeError || s->failed;
  }
  if (closed) {
    g_serialError = true;
    // Called after the lock is released: the mutex is not recursive, and a handler that calls
    // IsOpen or ClosePort would lock it again.
    if (impl_->owner) impl_->owner->OnSerialFailure(SerialFailure::kSendWhileClosed, s ? s->port : 0);
    return false;
  }
  if (wake) Impl::Wake(*s);
  return !failed;
}

bool CSerialPort::SendText(const std::wstring& text, std::size_t /*length*/) {
  const std::string bytes = platform::WideToUtf8(text);
  return SendBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void CSerialPort::ClosePort() { impl_->Close(); }

void CSerialPort::AbortPort() { impl_->Close(kAbortDrainLimit); }

bool CSerialPort::IsOpen() const {
  auto s = impl_->current;
  if (!s) return false;
  std::lock_guard<std::mutex> lock(s->mu);
  return !s->failed && !s->writeError;
}

std::uint64_t CSerialPort::Generation() const { return impl_->generation; }

void CSerialPort::SetOwner(SerialPortOwner* owner) { impl_->owner = owner; }

// Still the old number after a failure, since Fail leaves current in place until Close.
unsigned CSerialPort::PortNumber() const { return impl_->current ? impl_->current->port : 0; }

unsigned CSerialPort::Baud() const { return impl_->current ? impl_->current->baud : 0; }
