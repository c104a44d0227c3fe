/*
 * Drives the master side of a pseudo-terminal and reads back the line settings made on its slave
 * side, looping over the partial transfers and interrupted calls that raw descriptors give.
 */
#include "tests/serial/pty_pair.h"

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>

namespace serial_test {

void PtyPair::HangUp() { pty_.Close(); }

LineSettings PtyPair::Line() const {
  struct termios2 t {};
  LineSettings s;
  // A failed read returns zero speeds and false flags, so the caller's comparisons fail instead of
  // an exception ending the test.
  if (!pty_.ReadLine(&t)) return s;
  s.ispeed = t.c_ispeed;
  s.ospeed = t.c_ospeed;
  s.raw = !(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) &&
          !(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | PARMRK)) && !(t.c_oflag & OPOST);
  s.eightN1 = (t.c_cflag & CSIZE) == CS8 && !(t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) && (t.c_cflag & CLOCAL) &&
              (t.c_cflag & CREAD);
  return s;
}

void PtyPair::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(pty_.Master(), bytes.data() + done, bytes.size() - done);
    // A short write advances done and the loop sends the rest; EINTR and EAGAIN retry at once,
    // with no deadline.
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) throw std::runtime_error("write");
  }
}

std::vector<std::uint8_t> PtyPair::Read(std::size_t n, int timeoutMs) {
  std::vector<std::uint8_t> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint8_t buf[65536];
  while (out.size() < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{pty_.Master(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    // The cap at n - out.size() leaves surplus bytes in the terminal for the next Read.
    const ssize_t r = ::read(pty_.Master(), buf, std::min(sizeof buf, n - out.size()));
    if (r > 0) out.insert(out.end(), buf, buf + r);
    else if (r < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  return out;
}

}  // namespace serial_test
