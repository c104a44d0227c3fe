/*
 * Runs a peer behind a pseudo-terminal with one poll loop. Bytes the program writes are read from
 * the master side, checked for raw settings and handed to the peer with the speed set at that
 * moment. What the peer sends, and the timers it asks for, become entries in timed_, which the
 * loop runs when they fall due. Other threads reach the loop through calls_, guarded by mu_, and a
 * byte on the wake pipe that ends the poll early. The thread has to be joined before the terminal
 * and the pipe are closed.
 */
#include "tests/sim/chips/pty_peer.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <ctime>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace chipsim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Time a UART needs for n bytes at baud: a start bit, 8 data bits and a stop bit each.
SteadyClock::duration LineTime(std::size_t n, unsigned baud) {
  // Ten bit times per byte: 96 bytes at 9600 baud take 0.1 s. The baud must not be 0, which both
  // callers check first.
  return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(10.0 * n / baud));
}

// What keeps the line from being raw 8N1, or "".
std::string RawProblem(const struct termios2& t) {
  if (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) return "line editing or echo on";
  if (t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | PARMRK)) return "input translation on";
  if (t.c_oflag & OPOST) return "output processing on";
  if ((t.c_cflag & CSIZE) != CS8) return "not 8 data bits";
  if (t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) return "parity, 2 stop bits or flow control";
  if (!(t.c_cflag & CLOCAL) || !(t.c_cflag & CREAD)) return "CLOCAL or CREAD off";
  if (t.c_ispeed != t.c_ospeed) return "input and output speeds differ";
  return {};
}

}  // namespace

PtyPeer::PtyPeer(Peer& peer) : peer_(peer) {
  // The terminal keeps its default (cooked) settings: making it raw is the program's job, checked per chunk.
  pty_.SetMasterNonBlocking();
  // Non-blocking at both ends: draining the pipe has to stop when it is empty, and a full pipe
  // must not hold up the thread that writes the wake byte.
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");

  // These callbacks append to timed_ without a lock, so once the thread runs the peer may call
  // them only from there. They are attached before the thread starts, so the first chunk already
  // finds them in place.
  peer_.Attach(
      [this](Bytes b, unsigned delayMs, unsigned baud) {
        auto write = [this, b = std::move(b), baud] {
          if (pty_.Master() < 0) return;
          // The speed is read when the reply goes out, not when it was queued, so a program that
          // changes speed during the delay is judged by its new speed.
          const unsigned now = ProgramSpeed();
          wire_.push_back({false, b.size(), baud});
          WriteAll(now == baud ? b : Bytes(b.size(), 0x00));
        };
        const auto due = SteadyClock::now() + std::chrono::milliseconds(delayMs);
        if (!paced_ || baud == 0) {
          timed_.push_back({due, std::move(write)});
          return;
        }
        // Pacing takes two steps: the first entry waits out the delay, and only then is the line
        // reserved, so replies take the line in the order they fall due. Two 96-byte replies due
        // together at 9600 baud are written 100 ms and 200 ms later.
        timed_.push_back({due, [this, baud, n = b.size(), write = std::move(write)]() mutable {
                            txFree_ = std::max(SteadyClock::now(), txFree_) + LineTime(n, baud);
                            timed_.push_back({txFree_, std::move(write)});
                          }});
      },
      [this](unsigned delayMs, std::function<void()> fn) {
        timed_.push_back({SteadyClock::now() + std::chrono::milliseconds(delayMs), std::move(fn)});
      },
      [this] { Close(); });
  running_ = true;
  thread_ = std::thread(&PtyPeer::Main, this);
}

// The thread is joined first because it uses the terminal and the pipe. The peer must outlive this
// object; detaching it leaves it no callbacks that point here.
PtyPeer::~PtyPeer() {
  Stop();
  Close();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
  peer_.Attach(nullptr, nullptr, nullptr);
}

unsigned PtyPeer::ProgramSpeed() const {
  struct termios2 t {};
  if (!pty_.ReadLine(&t)) return 0;
  return t.c_ospeed;
}

void PtyPeer::Close() { pty_.Close(); }

void PtyPeer::WriteAll(const Bytes& b) {
  std::size_t done = 0;
  while (done < b.size() && pty_.Master() >= 0) {
    const ssize_t n = ::write(pty_.Master(), b.data() + done, b.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The terminal's buffer is full. Waiting in steps of 50 ms lets a stop request through even
      // when the program never reads.
      pollfd p{pty_.Master(), POLLOUT, 0};
      ::poll(&p, 1, 50);
      if (stop_) return;
    } else {
      return;  // the program side is gone
    }
  }
}

// Must not be called on the peer's own thread while it runs: that thread would wait for itself.
// The queued entry refers to locals of this call, which stay valid because the call returns only
// when the entry has run or has been removed.
void PtyPeer::Inspect(const std::function<void()>& fn) {
  if (!running_) {
    fn();
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  bool done = false;
  calls_.push_back([&] {
    fn();
    std::lock_guard<std::mutex> l(mu_);
    done = true;
    cv_.notify_all();
  });
  const char c = 1;
  [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
  // The thread may end between the test at the top and the queueing, so the wait also ends when
  // running_ goes false.
  cv_.wait(lock, [&] { return done || !running_; });
  if (!done) {
    calls_.clear();  // the thread has ended: run it here
    lock.unlock();
    fn();
  }
}

// Going through Inspect closes the descriptor between two steps of the loop, not while the thread
// is polling or reading it.
void PtyPeer::HangUp() {
  Inspect([this] { Close(); });
}

// The wake byte ends a poll that could otherwise last up to 200 ms. A second call finds no thread
// to join.
void PtyPeer::Stop() {
  stop_ = true;
  const char c = 1;
  [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
  if (thread_.joinable()) thread_.join();
}

void PtyPeer::Main() {
  Bytes buf(4096);
  while (!stop_) {
    long long timeoutNs = 200'000'000;
    const auto now = SteadyClock::now();
    for (const auto& t : timed_) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.due - now).count();
      // The nearest due entry shortens the wait; an overdue one makes it 0 rather than negative.
      timeoutNs = std::min(timeoutNs, std::max<long long>(0, ns));
    }
    pollfd fds[2] = {{pty_.Master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int nfds = pty_.Master() >= 0 ? 2 : 1;
    // After a hang-up only the wake pipe is left to poll, so the array is passed from its second
    // element.
    pollfd* p = pty_.Master() >= 0 ? fds : fds + 1;
    // Nanoseconds matter for pacing: one byte at 115200 baud takes about 87 microseconds, less
    // than the whole milliseconds poll can wait.
    const timespec timeout{static_cast<time_t>(timeoutNs / 1'000'000'000), static_cast<long>(timeoutNs % 1'000'000'000)};
    ::ppoll(p, static_cast<nfds_t>(nfds), &timeout, nullptr);
    if (fds[1].revents & POLLIN) {
      char c[64];
      while (::read(wake_[0], c, sizeof c) > 0) {
      }
    }
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls.swap(calls_);
    }
    // Run without mu_ held, because each entry locks it itself to report that it is done.
    for (auto& c : calls) c();
    // The master is tested again because one of the calls may just have hung up.
    if (pty_.Master() >= 0 && (fds[0].revents & POLLIN)) {
      const ssize_t n = ::read(pty_.Master(), buf.data(), buf.size());
      if (n > 0) {
        struct termios2 t {};
        unsigned speed = 0;
        if (pty_.ReadLine(&t)) {
          speed = t.c_ospeed;
          const std::string problem = RawProblem(t);
          // Each kind of problem is reported once, however many chunks show it.
          if (!problem.empty() && std::find(rawProblems_.begin(), rawProblems_.end(), problem) == rawProblems_.end()) {
            rawProblems_.push_back(problem);
            peer_.NoteNotRaw(problem);
          }
        }
        if (paced_ && speed > 0) {
          wire_.push_back({true, static_cast<std::size_t>(n), speed});
          rxFree_ = std::max(SteadyClock::now(), rxFree_) + LineTime(static_cast<std::size_t>(n), speed);
          // The chunk is copied because buf is reused by the next read, which may come before this
          // entry is due.
          timed_.push_back({rxFree_, [this, b = Bytes(buf.begin(), buf.begin() + n), speed] {
                              peer_.Receive(b.data(), b.size(), speed);
                            }});
        } else {
          if (speed > 0) wire_.push_back({true, static_cast<std::size_t>(n), speed});
          peer_.Receive(buf.data(), static_cast<std::size_t>(n), speed);
        }
      }
    }
    // Timed work that is due, in time order (it may add more).
    for (;;) {
      auto it = std::min_element(timed_.begin(), timed_.end(),
                                 [](const Timed& a, const Timed& b) { return a.due < b.due; });
      if (it == timed_.end() || it->due > SteadyClock::now()) break;
      // Moved out and erased before it runs: the work may append to timed_, which would invalidate
      // the iterator.
      auto fn = std::move(it->fn);
      timed_.erase(it);
      fn();
    }
  }
  // Calls queued after the last round still run here, so their callers are released.
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls.swap(calls_);
  }
  for (auto& c : calls) c();
  std::lock_guard<std::mutex> lock(mu_);
  // Cleared under mu_, so a waiting Inspect cannot miss the change between its test and its sleep.
  running_ = false;
  cv_.notify_all();
}

}  // namespace chipsim
