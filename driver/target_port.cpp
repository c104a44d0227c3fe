/*
 * Moves serial bytes between a device and the caller, with a background thread for input.
 * ReaderLoop polls the device and fills a ring; Read and ClearRing empty it, while Write goes
 * straight to the descriptor. The reader advances head_ and the consumer tail_, so the ring needs
 * no lock but allows just one consuming thread at a time; waitMutex_ and arrived_ serve only to
 * wake a waiting Read. Open starts the thread, and Close has to join it before the descriptors go
 * away.
 */
#include "driver/target_port.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/tty_line.h"


namespace tgt {

TargetPort::TargetPort() = default;

TargetPort::~TargetPort() { Close(); }

int TargetPort::Open(const std::string& device, int baud, int parity, int dataBits) {
  // A port that is still running keeps its device and settings, and the new arguments are ignored;
  // Close it first to change them.
  if (running_.load()) return 0;
  Close();
  if (device.empty()) return kErrNoName;
  name_ = device;
  baud_ = baud;
  parity_ = parity;

  const int fd = platform::OpenTtyExclusive(device, {.requireTty = false, .exclusiveRequired = true});
  if (fd < 0) return -fd;
  // Reads never wait (the reader polls); HUPCL as the device has it; bytes with parity errors are kept.
  platform::TtyLineSettings line;
  line.baud = baud > 0 ? static_cast<unsigned>(baud) : 0;
  line.parity = parity == 1 ? 'O' : parity == 2 ? 'E' : 'N';
  line.dataBits = dataBits >= 5 && dataBits <= 7 ? static_cast<unsigned>(dataBits) : 8;
  line.vmin = 0;
  line.clearHangUpOnClose = false;
  line.clearIgnoreParity = true;
  if (platform::ConfigureTtyLine(fd, line) != 0) {
    platform::CloseTty(fd);
    return kErrCommState;
  }
  platform::LowerDtrRts(fd);  // Linux raises both on open; pseudo-terminals have none
  platform::FlushTty(fd);
  // Gives Close a way to end the reader's poll, which has no timeout.
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    platform::CloseTty(fd);
    return kErrEventMask;
  }
  fd_ = fd;
  wakeFd_ = wake;
  head_.store(0);
  tail_.store(0);
  failed_.store(false);
  // Has to be set before the thread starts, or ReaderLoop could find it false and return at once.
  running_.store(true);
  reader_ = std::thread([this] { ReaderLoop(); });
  return 0;
}

// The order matters: clear running_, wake the reader, join it, and only then close the
// descriptors, so the reader never polls a closed or reused one. Calling it again finds nothing
// left to release.
void TargetPort::Close() {
  running_.store(false);
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  }
  if (reader_.joinable()) reader_.join();
  {
    // Holding the mutex keeps the notification from falling between Read's test of its condition
    // and its going to sleep.
    std::lock_guard<std::mutex> lock(waitMutex_);
    arrived_.notify_all();
  }
  if (fd_ >= 0) {
    platform::CloseTty(fd_);
    fd_ = -1;
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

void TargetPort::ReaderLoop() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (running_.load()) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    // Input is handled before hang-up, so bytes that arrived ahead of a disconnect still reach the
    // ring.
    if (fds[0].revents & POLLIN) {
      const ssize_t got = ::read(fd_, readBuffer_, sizeof readBuffer_);
      if (got > 0) {
        std::size_t head = head_.load(std::memory_order_relaxed);
        for (ssize_t i = 0; i < got; ++i) {
          const std::size_t next = (head + 1) % kRingSlots;
          // One slot stays empty to tell a full ring from an empty one, so it holds kRingSlots - 1
          // bytes.
          if (next == tail_.load(std::memory_order_acquire)) continue;  // ring full: the byte is dropped
          ring_[head] = readBuffer_[i];
          head = next;
        }
        // The release store publishes the whole batch after its bytes are in ring_; TakeAvailable
        // pairs it with an acquire load.
        head_.store(head, std::memory_order_release);
        std::lock_guard<std::mutex> lock(waitMutex_);
        arrived_.notify_all();
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    // POLLIN is in the mask because reaching this point with it means that read returned end of
    // file or a lasting error.
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL | POLLIN)) {
      // An error, a hang-up, or end of file: the device is gone; stop instead of spinning on it.
      failed_.store(true);
      std::lock_guard<std::mutex> lock(waitMutex_);
      arrived_.notify_all();
      break;
    }
  }
}

std::size_t TargetPort::TakeAvailable(std::uint8_t* buffer, std::size_t count) {
  std::size_t taken = 0;
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  while (taken < count && tail != head) {
    buffer[taken++] = ring_[tail];
    tail = (tail + 1) % kRingSlots;
  }
  tail_.store(tail, std::memory_order_release);
  return taken;
}

// Returns fewer than count bytes after a quiet spell, a failure or a close. Bytes already in the
// ring are handed out first, even after a failure, so a caller should consult Failed() only when
// nothing came.
std::size_t TargetPort::Read(std::uint8_t* buffer, std::size_t count) {
  using Clock = std::chrono::steady_clock;
  std::size_t taken = TakeAvailable(buffer, count);
  auto deadline = Clock::now() + std::chrono::milliseconds(kReadPatienceMs);
  while (taken < count) {
    {
      std::unique_lock<std::mutex> lock(waitMutex_);
      const bool ready = arrived_.wait_until(lock, deadline, [this] {
        return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_relaxed) || failed_.load() ||
               !running_.load();
      });
      if (!ready) break;
    }
    const std::size_t got = TakeAvailable(buffer + taken, count - taken);
    if (got == 0) break;  // failed or closed
    taken += got;
    // Patience restarts with each batch, so it limits the gap between arrivals, not the whole
    // call.
    deadline = Clock::now() + std::chrono::milliseconds(kReadPatienceMs);
  }
  return taken;
}

// Moves tail_, so it belongs to the consuming thread, like Read.
void TargetPort::ClearRing() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

// Returns count when everything was written, 0 when there was nothing to send or the port is
// closed, and -1 on an error or timeout, in which case some bytes may already have gone out.
int TargetPort::Write(const std::uint8_t* bytes, std::size_t count) {
  if (count == 0 || !running_.load() || fd_ < 0) return 0;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return -1;
    pollfd p{fd_, POLLOUT, 0};
    // Reached when the device takes no more for now; kWriteTimeoutMs limits each such wait
    // separately.
    if (::poll(&p, 1, kWriteTimeoutMs) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
  }
  return static_cast<int>(done);
}

}  // namespace tgt
