/*
 * Plays the firmware end of a debug link on the master side of a pseudo-terminal. A worker thread
 * polls for bytes and feeds them one at a time to a frame decoder; a complete frame goes to
 * Answer, which acts on the simulated memories and run model, and the reply may then be spoiled by
 * a queued fault or held back to line speed before it is written. Memories, run state, request log
 * and faults are shared with the test's thread under one mutex, while the decoder state belongs to
 * the worker. Waiting and writing happen after the lock is released, so a slow reply does not
 * block the accessors.
 */
#include "tests/sim/target/sim_target.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

// <sys/ioctl.h> clashes with <asm/termbits.h>.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace sim {
namespace {

// Uses the same clock as SleepUntilUs, so a receive time plus a duration is a valid deadline
// there.
std::uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepUntilUs(std::uint64_t us) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(us / 1000000u);
  ts.tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
  // The deadline is absolute, so resuming after a signal does not lengthen the wait, and a time
  // already past returns at once. The call returns its error instead of setting errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The firmware's reply frame: 0xAA, length of code + data (big-endian), code, data, XOR of all but the header.
std::vector<std::uint8_t> ReplyFrame(std::uint8_t code, const std::vector<std::uint8_t>& data) {
  // The length counts the code as well as the data. An acknowledgement with status 0 has length 2
  // and becomes AA 00 02 80 00 82, where 82 is 00 ^ 02 ^ 80 ^ 00.
  const std::size_t len = data.size() + 1;
  std::vector<std::uint8_t> f = {0xAA, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), code};
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t x = 0;
  for (std::size_t i = 1; i < f.size(); ++i) x = static_cast<std::uint8_t>(x ^ f[i]);
  f.push_back(x);
  return f;
}

// Sets a pseudo-terminal side to raw bytes (no echo, no line editing) at 1200 baud.
void MakeRaw(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return;
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  // BOTHER makes the kernel take the rate from c_ispeed and c_ospeed as plain numbers; the copy
  // shifted by IBSHIFT does the same for the input side.
  t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = t.c_ospeed = 1200;
  ioctl(fd, TCSETS2, &t);
}

}  // namespace

SimTarget::SimTarget() {
  // The held slave keeps the line's settings while the driver closes and reopens it.
  MakeRaw(pty_.Slave());
  // Loop polls without a timeout, so this descriptor is what lets the destructor wake it.
  wake_ = eventfd(0, EFD_CLOEXEC);
  sfr_[0x81 - 0x80] = 0x07;  // SP after reset
  // Started last, because Loop uses the pseudo-terminal and wake_ straight away.
  thread_ = std::thread([this] { Loop(); });
}

SimTarget::~SimTarget() {
  // The flag is set before the wake-up, and the descriptor is closed only after the join, so the
  // worker never polls a closed one.
  stop_.store(true);
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  thread_.join();
  ::close(wake_);
}

// On Linux a query on the master returns the slave's settings, which is how the speed chosen by
// the driver becomes visible here. Returns -1 if the query fails.
int SimTarget::LineSpeed() const {
  struct termios2 t {};
  if (ioctl(pty_.Master(), TCGETS2, &t) != 0) return -1;
  return static_cast<int>(t.c_ospeed);
}

void SimTarget::Loop() {
  pollfd fds[2] = {{pty_.Master(), POLLIN, 0}, {wake_, POLLIN, 0}};
  std::uint8_t buf[4096];
  while (!stop_.load()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(pty_.Master(), buf, sizeof buf);
      // One timestamp serves the whole chunk, so bytes read together count as having arrived
      // together.
      const std::uint64_t now = NowUs();
      for (ssize_t i = 0; i < n; ++i) OnByte(buf[i], now);
    } else if (fds[0].revents) {
      // Poll returns at once for as long as a hang-up lasts, so this pause keeps the loop from
      // spinning.
      usleep(1000);  // no reader on the other side for a moment
    }
  }
}

// Takes no lock itself; callers must already hold mutex_.
void SimTarget::Problem(const std::string& text) { problems_.push_back(text); }

// Advances the decoder by one byte. The request 55 00 01 DD DC passes through every state: length
// 1, so five bytes in total, with check 00 ^ 01 ^ DD = DC.
void SimTarget::OnByte(std::uint8_t b, std::uint64_t nowUs) {
  switch (rx_) {
    case Rx::kHunt:
      // Each stray byte is recorded as a problem of its own, so one lost header can raise the
      // count by many.
      if (b != 0x55) {
        std::lock_guard<std::mutex> lock(mutex_);
        char t[64];
        std::snprintf(t, sizeof t, "byte 0x%02X outside a frame", b);
        Problem(t);
        return;
      }
      frame_.assign(1, b);
      firstUs_ = nowUs;
      rx_ = Rx::kLenHigh;
      return;
    case Rx::kLenHigh:
      frame_.push_back(b);
      rx_ = Rx::kLenLow;
      return;
    case Rx::kLenLow: {
      frame_.push_back(b);
      const std::size_t len = (static_cast<std::size_t>(frame_[1]) << 8) | b;
      // A zero length would leave no command byte to read at frame_[3]. After a refusal the
      // decoder hunts again, so the rest of that frame is treated as stray bytes until a 0x55
      // turns up.
      if (len == 0 || len > 296) {
        std::lock_guard<std::mutex> lock(mutex_);
        Problem("request length " + std::to_string(len));
        rx_ = Rx::kHunt;
        return;
      }
      // The four extra bytes are the header, the two length bytes and the check byte.
      want_ = len + 4;
      rx_ = Rx::kBody;
      return;
    }
    case Rx::kBody: {
      frame_.push_back(b);
      if (frame_.size() < want_) return;
      rx_ = Rx::kHunt;
      std::uint8_t x = 0;
      // Covers the length, command and payload, leaving out the header and the check byte itself.
      for (std::size_t i = 1; i + 1 < frame_.size(); ++i) x = static_cast<std::uint8_t>(x ^ frame_[i]);
      if (x != frame_.back()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A damaged request gets no reply and does not enter the request log; only the problem
        // list shows it.
        Problem("request with a wrong check byte");
        return;
      }
      Request r;
      r.code = frame_[3];
      r.payload.assign(frame_.begin() + 4, frame_.end() - 1);
      r.raw = frame_;
      r.speed = LineSpeed();
      OnFrame(std::move(r), firstUs_);
      return;
    }
  }
}

std::vector<std::uint8_t> SimTarget::Ack(std::uint8_t status) const { return ReplyFrame(0x80, {status}); }

// The breakpoint test comes after the move, so a program resumed on a breakpoint gets past it.
// With pc 0x0103, a breakpoint at 0x0105 and 16 instructions allowed, it stops after two with pc
// 0x0105.
void SimTarget::Advance(int instructions) {
  for (int i = 0; i < instructions && running_; ++i) {
    const auto j = jumps_.find(pc_);
    pc_ = j != jumps_.end() ? j->second : static_cast<std::uint16_t>(pc_ + 1);
    if (breakpoints_.count(pc_)) running_ = false;
  }
}

// Decodes one request and builds its reply (called with the lock held).
std::vector<std::uint8_t> SimTarget::Answer(const Request& r, std::uint8_t& replyCode, bool& isData) {
  const auto& p = r.payload;
  const std::size_t n = p.size();
  isData = false;
  // Records the problem and still answers, with status 0xEE, so the driver sees a refusal and not
  // a timeout.
  auto bad = [&](const char* what) {
    char t[96];
    std::snprintf(t, sizeof t, "command 0x%02X: %s (payload %zu bytes)", r.code, what, n);
    Problem(t);
    replyCode = 0x80;
    return Ack(0xEE);
  };
  auto noPayload = [&]() { return n == 0; };
  replyCode = 0x80;
  switch (r.code) {
    case 0xDD:
    case 0xBB:
      if (!noPayload()) return bad("unexpected payload");
      return Ack(0);
    case 0x01: {
      if (n < 4) return bad("short");
      // Address and count are both big-endian. Payload 01 00 00 02 AA BB stores two bytes at
      // 0x0100, and its size of 6 must equal 4 + 2.
      const std::size_t a = (p[0] << 8) | p[1], c = (p[2] << 8) | p[3];
      if (n != 4 + c || c > 256) return bad("count does not match the data");
      for (std::size_t i = 0; i < c; ++i) code_[(a + i) & 0xFFFF] = p[4 + i];
      return Ack(0);
    }
    case 0x03: {
      if (!noPayload()) return bad("unexpected payload");
      // A single step follows jumps like Advance but ignores breakpoints and leaves the running
      // flag alone.
      const auto j = jumps_.find(pc_);
      pc_ = j != jumps_.end() ? j->second : static_cast<std::uint16_t>(pc_ + 1);
      ++steps_;
      return Ack(0);
    }
    case 0x04:
      if (!noPayload()) return bad("unexpected payload");
      // Only the flag changes here; the pc moves when later run-state polls call Advance.
      running_ = true;  // the first instruction runs even on a breakpoint
      return Ack(0);
    case 0x05:
      if (!noPayload()) return bad("unexpected payload");
      running_ = false;
      return Ack(0);
    case 0x06:
      if (!noPayload()) return bad("unexpected payload");
      // Memories, breakpoints and jumps survive this command; only the run flag, the pc and SP are
      // put back.
      running_ = false;
      pc_ = 0;
      sfr_[0x81 - 0x80] = 0x07;
      return Ack(0);
    case 0x07:
    case 0x08:
      if (n != 3 || p[0] != 0x01) return bad("breakpoint payload");
      // Breakpoints form a set, so setting one twice or clearing one that is absent is
      // acknowledged as usual.
      if (r.code == 0x07)
        breakpoints_.insert(static_cast<std::uint16_t>((p[1] << 8) | p[2]));
      else
        breakpoints_.erase(static_cast<std::uint16_t>((p[1] << 8) | p[2]));
      return Ack(0);
    case 0x09:
      if (!noPayload()) return bad("unexpected payload");
      // isData stays false because this reply echoes no address, so kBadEcho leaves the pc value
      // untouched.
      replyCode = 0x86;
      return ReplyFrame(0x86, {static_cast<std::uint8_t>(pc_ >> 8), static_cast<std::uint8_t>(pc_)});
    case 0x0A:
    case 0x0B: {
      if (n != 2) return bad("read payload");
      const std::size_t a = p[0], c = p[1];
      // The range may end exactly at 0xFF: 0xF0 with count 0x10 passes, count 0x11 is refused.
      if (a + c > 256) return bad("read past 0xFF");
      // The reply repeats the address and count ahead of the data, so the driver can match it to
      // its request.
      std::vector<std::uint8_t> d = {p[0], p[1]};
      for (std::size_t i = 0; i < c; ++i) {
        const std::size_t x = a + i;
        // One command reads data_ over the full range. The other reads the SFRs from 0x80 up;
        // below that, only 0x7F gives a value, the one set by SetSpMax, and the rest read as 0.
        if (r.code == 0x0B)
          d.push_back(data_[x]);
        else
          d.push_back(x >= 0x80 ? sfr_[x - 0x80] : (x == 0x7F ? spmax_ : 0));
      }
      replyCode = r.code == 0x0A ? 0x87 : 0x88;
      isData = true;
      return ReplyFrame(replyCode, d);
    }
    case 0x0C: {
      if (n != 3) return bad("read payload");
      const std::size_t a = (p[0] << 8) | p[1], c = p[2];
      std::vector<std::uint8_t> d = {p[0], p[1], p[2]};
      // Addresses wrap from 0xFFFF to 0x0000.
      for (std::size_t i = 0; i < c; ++i) d.push_back(xdata_[(a + i) & 0xFFFF]);
      replyCode = 0x89;
      isData = true;
      return ReplyFrame(0x89, d);
    }
    case 0x0D:
      if (n != 2) return bad("pc payload");
      pc_ = static_cast<std::uint16_t>((p[0] << 8) | p[1]);
      return Ack(0);
    case 0x0E:
    case 0x0F: {
      // The size test must come first, since the second condition reads p[1].
      if (n < 2 || n != 2 + static_cast<std::size_t>(p[1])) return bad("count does not match the data");
      const std::size_t a = p[0], c = p[1];
      if (a + c > 256) return bad("write past 0xFF");
      for (std::size_t i = 0; i < c; ++i) {
        const std::size_t x = a + i;
        // Addresses rise from a, so an SFR write starting below 0x80 is refused on its first byte,
        // before anything is stored.
        if (r.code == 0x0F)
          data_[x] = p[2 + i];
        else if (x >= 0x80)
          sfr_[x - 0x80] = p[2 + i];
        else
          return bad("SFR write below 0x80");
      }
      return Ack(0);
    }
    case 0x10: {
      if (n < 3 || n != 3 + static_cast<std::size_t>(p[2])) return bad("count does not match the data");
      const std::size_t a = (p[0] << 8) | p[1], c = p[2];
      for (std::size_t i = 0; i < c; ++i) xdata_[(a + i) & 0xFFFF] = p[3 + i];
      return Ack(0);
    }
    case 0x11:
      if (!noPayload()) return bad("unexpected payload");
      // Runs before the state is reported, so a breakpoint reached during this poll already shows
      // as 0. It does nothing when the program is stopped.
      Advance(perPoll_);
      replyCode = 0x81;
      return ReplyFrame(0x81, {static_cast<std::uint8_t>(running_ ? 1 : 0)});
    case 0x14: {
      if (n != 4) return bad("read payload");
      const std::size_t a = (p[0] << 8) | p[1], c = (p[2] << 8) | p[3];
      if (c > 1000) return bad("count too large");
      // The whole payload, address and count, is echoed before the data.
      std::vector<std::uint8_t> d(p.begin(), p.end());
      for (std::size_t i = 0; i < c; ++i) d.push_back(code_[(a + i) & 0xFFFF]);
      replyCode = 0x8A;
      isData = true;
      return ReplyFrame(0x8A, d);
    }
    default: return bad("unknown command");
  }
}

void SimTarget::OnFrame(Request&& request, std::uint64_t firstByteUs) {
  // Taken now because the request is moved into the log before the wire time is worked out.
  const std::size_t requestSize = request.raw.size();
  std::vector<std::uint8_t> reply;
  bool haveFault = false;
  FaultSpec fault{Fault::kSilence};
  bool wire = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint8_t replyCode = 0;
    bool isData = false;
    // Such a request is logged but not carried out, and it uses up no queued fault.
    if (onlyPollAndStop_ && running_ && request.code != 0x11 && request.code != 0x05) {
      requests_.push_back(std::move(request));
      return;  // busy with the program: the request goes unanswered
    }
    // The command takes effect before a fault is picked. If the reply to a step is then lost and
    // the driver retries, the pc moves twice.
    reply = Answer(request, replyCode, isData);
    // The first entry that matches decides, and later ones are not looked at for this request.
    // With skip 2 and times 1, two matching requests are answered normally and the third is
    // spoiled.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if (it->code != -1 && it->code != request.code) continue;
      if (it->skip > 0) {
        --it->skip;
        break;
      }
      // Copied before the possible erase, which would invalidate the iterator.
      fault = *it;
      haveFault = true;
      if (--it->times <= 0) faults_.erase(it);
      break;
    }
    if (haveFault) {
      // Strips the header, two length bytes, code and check, so that ReplyFrame can rebuild a
      // consistent frame around altered data.
      auto data = std::vector<std::uint8_t>(reply.begin() + 4, reply.end() - 1);
      switch (fault.kind) {
        case Fault::kBadCheck: reply.back() ^= 0x5A; break;
        case Fault::kBadEcho:
          // Flips the lowest address bit. The one-byte address of 0x0A and 0x0B is at index 0; the
          // other reads have its low byte at index 1, so 0x0100 is echoed as 0x0101.
          if (isData && !data.empty()) data[data.size() > 2 && request.code != 0x0A && request.code != 0x0B ? 1 : 0] ^= 0x01;
          reply = ReplyFrame(replyCode, data);
          break;
        case Fault::kNak: reply = Ack(static_cast<std::uint8_t>(fault.arg != 0 ? fault.arg : 1)); break;
        case Fault::kOversized:
          data.push_back(0x5A);
          reply = ReplyFrame(replyCode, data);
          break;
        case Fault::kShort:
          if (!data.empty()) data.pop_back();
          reply = ReplyFrame(replyCode, data);
          break;
        case Fault::kWrongCode: reply = ReplyFrame(static_cast<std::uint8_t>(replyCode ^ 0x10), data); break;
        default: break;
      }
    }
    // Logged before the reply is sent, so a test that has received the reply will find its request
    // here.
    requests_.push_back(std::move(request));
    wire = wire_;
  }
  if (wire) {
    const int speed = LineSpeed();
    if (speed > 0) {
      const std::size_t bytes = requestSize + reply.size();
      // A byte takes ten bits on the line with its start and stop bits. A 5-byte request and a
      // 6-byte reply at 1200 baud end about 91.7 ms after the first request byte.
      SleepUntilUs(firstByteUs + bytes * 10u * 1000000u / static_cast<std::uint64_t>(speed));
    }
  }
  if (!haveFault) {
    Send(reply);
    return;
  }
  // Comes on top of any wire time. The worker sleeps here, so bytes sent meanwhile wait unread in
  // the pseudo-terminal.
  if (fault.delayMs > 0) usleep(static_cast<useconds_t>(fault.delayMs) * 1000u);
  switch (fault.kind) {
    case Fault::kSilence: return;
    case Fault::kLate:
      usleep(static_cast<useconds_t>(fault.arg) * 1000u);
      Send(reply);
      return;
    case Fault::kStray: {
      std::vector<std::uint8_t> junk(static_cast<std::size_t>(fault.arg), 0x3C);
      junk.insert(junk.end(), reply.begin(), reply.end());
      Send(junk);
      return;
    }
    case Fault::kTooLong: Send({0xAA, 0x04, 0x00}); return;
    // The half is rounded down: a 6-byte acknowledgement is cut after its length bytes.
    case Fault::kTruncated: Send(std::vector<std::uint8_t>(reply.begin(), reply.begin() + reply.size() / 2)); return;
    case Fault::kDuplicate:
      Send(reply);
      Send(reply);
      return;
    case Fault::kDoubleHeader: {
      std::vector<std::uint8_t> twice = {0xAA};
      twice.insert(twice.end(), reply.begin(), reply.end());
      Send(twice);
      return;
    }
    // Reached by the kinds whose reply was already altered above.
    default: Send(reply); return;
  }
}

// Carries on after partial writes and retries when interrupted or when the buffer is full; on
// other errors the remaining bytes are dropped.
void SimTarget::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(pty_.Master(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    } else {
      usleep(200);
    }
  }
}

void SimTarget::SetCode(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Wraps at the end of the 64 KB space, like the firmware's own code writes.
  for (std::size_t i = 0; i < bytes.size(); ++i) code_[(address + i) & 0xFFFF] = bytes[i];
}
void SimTarget::SetXData(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < bytes.size(); ++i) xdata_[(address + i) & 0xFFFF] = bytes[i];
}
void SimTarget::SetData(std::uint8_t address, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < bytes.size(); ++i) data_[(address + i) & 0xFF] = bytes[i];
}
void SimTarget::SetSfr(std::uint8_t address, std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Addresses below 0x80 are ignored here, and Sfr returns 0 for them.
  if (address >= 0x80) sfr_[address - 0x80] = value;
}
std::vector<std::uint8_t> SimTarget::Code(std::uint16_t address, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(code_[(address + i) & 0xFFFF]);
  return v;
}
std::vector<std::uint8_t> SimTarget::XData(std::uint16_t address, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(xdata_[(address + i) & 0xFFFF]);
  return v;
}
std::vector<std::uint8_t> SimTarget::Data(std::uint8_t address, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> v;
  for (std::size_t i = 0; i < count; ++i) v.push_back(data_[(address + i) & 0xFF]);
  return v;
}
std::uint8_t SimTarget::Sfr(std::uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  return address >= 0x80 ? sfr_[address - 0x80] : 0;
}
void SimTarget::SetSpMax(std::uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  spmax_ = value;
}
void SimTarget::SetPc(std::uint16_t pc) {
  std::lock_guard<std::mutex> lock(mutex_);
  pc_ = pc;
}
std::uint16_t SimTarget::Pc() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pc_;
}
void SimTarget::SetJump(std::uint16_t from, std::uint16_t to) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second jump from the same address replaces the first.
  jumps_[from] = to;
}
void SimTarget::SetOnlyPollAndStopWhileRunning(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  onlyPollAndStop_ = on;
}

void SimTarget::SetInstructionsPerPoll(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With 0, polls move nothing, so a started program keeps running until it is stopped or reset.
  perPoll_ = n;
}
bool SimTarget::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}
std::set<std::uint16_t> SimTarget::Breakpoints() {
  std::lock_guard<std::mutex> lock(mutex_);
  return breakpoints_;
}
int SimTarget::StepsExecuted() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts single-step commands only, not instructions run by polls.
  return steps_;
}
std::vector<Request> SimTarget::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}
std::vector<Request> SimTarget::RequestsWithCode(std::uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> v;
  for (const Request& r : requests_)
    if (r.code == code) v.push_back(r);
  return v;
}
void SimTarget::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Leaves the problem list as it is, so Malformed keeps its count.
  requests_.clear();
}
int SimTarget::Malformed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(problems_.size());
}
std::vector<std::string> SimTarget::Problems() {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}
void SimTarget::Inject(const FaultSpec& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Faults queue up in order, and an earlier entry that matches takes precedence.
  faults_.push_back(fault);
}
void SimTarget::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}
void SimTarget::SetWireTiming(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  wire_ = on;
}
void SimTarget::WithLock(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mutex is not recursive, so fn must not call members that lock it, such as Pc or SetCode.
  fn();
}

}  // namespace sim
