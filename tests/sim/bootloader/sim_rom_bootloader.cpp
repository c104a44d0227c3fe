/*
 * Plays the device end of a serial boot protocol on the master side of a pseudo-terminal, from one
 * worker thread that the constructor starts and the destructor joins. Main takes bytes from Next,
 * which also drops those sent on wrong line settings, and hands each valid command to a Do method.
 * These pass through stages: TakeFault decides the outcome, and Reply sends the answer at wire
 * speed. The caller's thread steers faults and reads results through state guarded by mu_. That
 * mutex is not recursive, so Error, Record, TakeFault and Reply must be called without holding it.
 */
#include "tests/sim/bootloader/sim_rom_bootloader.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace sim {

namespace {

constexpr std::uint8_t kGet = 0x00, kGetVersion = 0x01, kGetId = 0x02, kRead = 0x11, kGo = 0x21, kWrite = 0x31,
                       kErase = 0x43, kExtErase = 0x44;
constexpr std::size_t kChunk = 16;  // reply bytes handed to the terminal at once

// The seed lets a caller fold in a byte that is not in b, such as the length byte of a write; with
// an empty b the seed itself comes back.
std::uint8_t Xor(const BootBytes& b, std::uint8_t seed) {
  for (std::uint8_t x : b) seed ^= x;
  return seed;
}

}  // namespace

// Flash starts in its erased state, all 0xFF. The thread starts last because Main uses the pipe
// and the terminal at once, and so a failed pipe2 throws with no thread running. A non-blocking
// master lets Reply see EAGAIN and look at stop_ instead of hanging in write.
SimRomBootloader::SimRomBootloader(RomBootloaderConfig config)
    : config_(std::move(config)), flash_(config_.flashSize, 0xFF) {
  pty_.SetMasterNonBlocking();
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
  thread_ = std::thread(&SimRomBootloader::Main, this);
}

// stop_ must be set before the wake byte, since Next looks at it as soon as poll returns. The pipe
// is closed only after the join because the thread still polls it. A sleep in Reply is not cut
// short, so the join may wait for it.
SimRomBootloader::~SimRomBootloader() {
  stop_ = true;
  const char c = 1;
  [[maybe_unused]] ssize_t r = ::write(wake_[1], &c, 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void SimRomBootloader::InjectNack(std::uint8_t command, BootStage stage, int occurrence) {
  std::lock_guard<std::mutex> lock(mu_);
  const FaultKey key{command, stage};
  // Faults are stored under an absolute request number: with 2 requests seen, occurrence 1 is
  // stored as 3 and strikes when TakeFault counts the third. An occurrence of 0 names a number
  // already passed and never strikes.
  faults_[key].push_back({seen_[key] + occurrence, Fault::kNack});
}

void SimRomBootloader::InjectSilence(std::uint8_t command, BootStage stage, int occurrence) {
  std::lock_guard<std::mutex> lock(mu_);
  const FaultKey key{command, stage};
  faults_[key].push_back({seen_[key] + occurrence, Fault::kSilence});
}

// Takes effect on the next read from the terminal; bytes already queued in pending_ are still
// served.
void SimRomBootloader::SetSilent(bool silent) { silent_ = silent; }

void SimRomBootloader::RunApplication(std::uint16_t version, std::uint32_t serial) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    appVersion_ = version;
    appSerial_ = serial;
  }
  // Set after the two values, so that a thread that sees the flag also finds the version and
  // serial that belong to it.
  application_ = true;
}

int SimRomBootloader::ApplicationQueries() {
  std::lock_guard<std::mutex> lock(mu_);
  return appQueries_;
}

std::string SimRomBootloader::AppLineProblem() {
  struct termios2 t {};
  if (!pty_.ReadLine(&t)) return "line settings unreadable";
  // INPCK stands in for the parity bit here too, as the driver does not report PARENB.
  if ((t.c_cflag & CSIZE) != CS8 || (t.c_iflag & INPCK) || (t.c_cflag & CSTOPB)) return "not 8N1";
  if (t.c_ospeed != 1200) return "not 1200 baud";
  return {};
}

// The application's serial link: short frames 55 len cmd data chk, chk the XOR of everything after 0x55.
void SimRomBootloader::ServeApplication(std::uint8_t first) {
  if (first != 0x55) return;
  BootBytes f;
  if (!NextN(3, f)) return;
  if (f[0] != 0x01 || f[1] != 0x44 || std::uint8_t(f[0] ^ f[1]) != f[2]) {
    Error("application: not the version query");
    return;
  }
  std::uint16_t version;
  std::uint32_t serial;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++appQueries_;
    version = appVersion_;
    serial = appSerial_;
  }
  // Values go out high byte first, and the check skips the leading AA. Version 13 gives AA 03 82
  // 00 0D 8C, as 03 ^ 82 ^ 00 ^ 0D is 8C.
  BootBytes v{0xAA, 0x03, 0x82, std::uint8_t(version >> 8), std::uint8_t(version)};
  v.push_back(Xor({v.begin() + 1, v.end()}, 0));
  BootBytes sn{0xAA, 0x05, 0x82, std::uint8_t(serial >> 24), std::uint8_t(serial >> 16), std::uint8_t(serial >> 8),
               std::uint8_t(serial)};
  sn.push_back(Xor({sn.begin() + 1, sn.end()}, 0));
  arrival_ = Clock::now();  // the application answers at its own pace, not the bootloader's
  Reply(v);
  Reply(sn);
}

// Returns a copy made under the lock, so the caller can inspect it while the thread goes on
// programming.
BootBytes SimRomBootloader::Flash() {
  std::lock_guard<std::mutex> lock(mu_);
  return flash_;
}

// Replaces the whole content and, unlike a write command, can set bits. Short content leaves the
// rest at 0xFF; what exceeds the flash is cut off.
void SimRomBootloader::SetFlash(const BootBytes& content) {
  std::lock_guard<std::mutex> lock(mu_);
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  std::copy_n(content.begin(), std::min(content.size(), flash_.size()), flash_.begin());
}

std::vector<BootRequest> SimRomBootloader::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<BootRequest> SimRomBootloader::RequestsFor(std::uint8_t command) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<BootRequest> out;
  for (const auto& r : requests_) {
    if (r.command == command) out.push_back(r);
  }
  return out;
}

std::vector<std::string> SimRomBootloader::Errors() {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

// Includes syncs answered with a NACK, but not those an injected silence swallowed.
int SimRomBootloader::SyncCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return syncs_;
}

// Includes bytes dropped by SetSilent, but not those read on wrong line settings.
std::uint64_t SimRomBootloader::BytesIn() {
  std::lock_guard<std::mutex> lock(mu_);
  return bytesIn_;
}

std::uint64_t SimRomBootloader::BytesOut() {
  std::lock_guard<std::mutex> lock(mu_);
  return bytesOut_;
}

// Each text is kept once, so a stream of garbage does not flood the list; its length says nothing
// about how often something happened.
void SimRomBootloader::Error(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (std::find(errors_.begin(), errors_.end(), text) == errors_.end()) errors_.push_back(text);
}

void SimRomBootloader::Record(const BootRequest& r) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(r);
}

std::string SimRomBootloader::LineProblem() {
  // termios2 carries the speeds as plain numbers, so they compare directly with config_.baud.
  struct termios2 t {};
  if (!pty_.ReadLine(&t)) return "line settings unreadable";
  // The pseudo-terminal driver always reports CS8 and clears PARENB whatever was set, so even parity shows
  // as parity checking on with neither odd nor mark/space parity.
  if ((t.c_cflag & CSIZE) != CS8) return "not 8 data bits";
  if (t.c_cflag & (PARODD | CMSPAR)) return "odd, mark or space parity";
  if (!(t.c_iflag & INPCK)) return "parity checking off (no parity)";
  if (t.c_cflag & CSTOPB) return "not one stop bit";
  if (t.c_cflag & CRTSCTS) return "hardware flow control on";
  if (t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP)) return "input translation on";
  if (t.c_lflag & (ICANON | ECHO | ISIG)) return "line editing or echo on";
  if (t.c_oflag & OPOST) return "output processing on";
  if (t.c_ospeed != config_.baud || t.c_ispeed != config_.baud) {
    return "speed " + std::to_string(t.c_ospeed) + " instead of " + std::to_string(config_.baud);
  }
  return {};
}

// Hands out one byte and blocks until there is one; nullopt means only that the simulator is
// stopping. Bytes left over from a read stay queued for the next command.
std::optional<std::uint8_t> SimRomBootloader::Next() {
  while (pendingAt_ >= pending_.size()) {
    pending_.clear();
    pendingAt_ = 0;
    if (stop_) return std::nullopt;
    pollfd fds[2] = {{pty_.Master(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    ::poll(fds, 2, 200);
    if (stop_) return std::nullopt;
    if (!(fds[0].revents & POLLIN)) continue;
    std::uint8_t buf[512];
    const ssize_t n = ::read(pty_.Master(), buf, sizeof buf);
    if (n <= 0) continue;
    // The settings are read once after the bytes and judge the whole chunk, so a change of
    // settings between writing and this read applies to all of it.
    const std::string problem = application_ ? AppLineProblem() : LineProblem();
    if (!problem.empty()) {
      // Garbage to a UART at other settings. The application never reports it: the program probes for the
      // bootloader first.
      if (!application_) Error("bytes on a wrong line: " + problem);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      bytesIn_ += std::uint64_t(n);
    }
    if (silent_) continue;
    pending_.assign(buf, buf + n);
    // The bytes were written just now; on the wire they arrive one byte time after another.
    const auto now = Clock::now();
    // If earlier bytes are still on the wire, the new ones queue behind them; otherwise their time
    // starts now. At 115200 baud a byte takes about 95.5 us, so 9 bytes push arrival_ on by about
    // 0.86 ms.
    if (arrival_ < now) arrival_ = now;
    if (config_.wireTime) {
      arrival_ += std::chrono::nanoseconds(static_cast<long long>(ByteTimeUs() * 1000.0 * double(n)));
    }
  }
  return pending_[pendingAt_++];
}

bool SimRomBootloader::NextN(std::size_t n, BootBytes& out) {
  out.clear();
  while (out.size() < n) {
    auto b = Next();
    if (!b) return false;
    out.push_back(*b);
  }
  return true;
}

// Sends everything unless the simulator stops or the write fails. Sleeping and writing happen
// without mu_, so the caller's thread can query meanwhile.
void SimRomBootloader::Reply(const BootBytes& bytes) {
  // Nothing goes out before the request has fully arrived.
  std::this_thread::sleep_until(arrival_);
  auto due = Clock::now();
  const auto byteTime = std::chrono::nanoseconds(static_cast<long long>(ByteTimeUs() * 1000.0));
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    if (config_.wireTime) {
      // due is advanced from its own last value, not from the clock, so late wake-ups do not add
      // up. Each chunk is written when its last byte would have arrived: 16 bytes at 115200 baud
      // after about 1.5 ms.
      due += byteTime * static_cast<long long>(n);
      std::this_thread::sleep_until(due);
    }
    std::size_t done = 0;
    while (done < n && !stop_) {
      const ssize_t w = ::write(pty_.Master(), bytes.data() + at + done, n - done);
      if (w > 0) {
        done += std::size_t(w);
      } else if (w < 0 && errno == EAGAIN) {
        // The terminal's buffer is full. The short timeout brings the loop back to stop_ even if
        // nobody reads the other end.
        pollfd p{pty_.Master(), POLLOUT, 0};
        ::poll(&p, 1, 50);
      } else {
        return;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Counted after the write, so a program that has just read the answer may find it not yet
  // included.
  bytesOut_ += bytes.size();
}

// Counts each arrival at this stage, faulty or not, so the numbers match those the Inject methods
// computed. A stage that is not reached, because an earlier one failed, is not counted. A fault is
// removed once it strikes.
SimRomBootloader::Fault SimRomBootloader::TakeFault(std::uint8_t command, BootStage stage) {
  std::lock_guard<std::mutex> lock(mu_);
  const FaultKey key{command, stage};
  const int n = ++seen_[key];
  auto& list = faults_[key];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->first == n) {
      const Fault f = it->second;
      list.erase(it);
      return f;
    }
  }
  return Fault::kNone;
}

bool SimRomBootloader::Answer(Fault fault) {
  if (fault == Fault::kSilence) return false;
  if (fault == Fault::kNack) {
    Nack();
    return false;
  }
  Ack();
  return true;
}

bool SimRomBootloader::Stage(std::uint8_t command, BootStage stage) { return Answer(TakeFault(command, stage)); }

bool SimRomBootloader::Finish(BootRequest& r, BootStage stage, const BootBytes& data) {
  const Fault fault = TakeFault(r.command, stage);
  r.accepted = fault == Fault::kNone;
  Record(r);  // before the answer, so that the program never sees an answer the record lacks
  if (!Answer(fault)) return false;
  if (!data.empty()) Reply(data);
  return true;
}

// On success it sends nothing: the caller checks the range first and then acknowledges through
// Stage. The bytes 08 00 10 00 with check 18 give 0x08001000.
bool SimRomBootloader::ReadAddress(std::uint32_t& address) {
  BootBytes a;
  if (!NextN(5, a)) return false;
  if (Xor({a.begin(), a.begin() + 4}, 0) != a[4]) {
    Error("address check byte wrong");
    Nack();
    return false;
  }
  address = std::uint32_t(a[0]) << 24 | std::uint32_t(a[1]) << 16 | std::uint32_t(a[2]) << 8 | a[3];
  return true;
}

bool SimRomBootloader::InFlash(std::uint32_t address, std::size_t n) const {
  // The sum is taken in 64 bits, since an address near 0xFFFFFFFF would wrap round in 32 and seem
  // to fit. With the default flash, 0x0801FFFF fits for one byte but not for two.
  return address >= config_.flashBase && std::uint64_t(address) + n <= std::uint64_t(config_.flashBase) + flash_.size();
}

void SimRomBootloader::Main() {
  while (!stop_) {
    auto b = Next();
    if (!b) return;
    if (application_) {
      ServeApplication(*b);
      continue;
    }
    if (!synced_) {
      if (*b != kSync) {
        Error("byte before the sync byte");
        continue;
      }
      const Fault fault = TakeFault(kSync, BootStage::kCommand);
      // Leaves synced_ false, so the program's next sync byte is treated as a first one.
      if (fault == Fault::kSilence) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++syncs_;
      }
      synced_ = true;  // a NACK here is the answer of a bootloader that was synchronised already
      fault == Fault::kNack ? Nack() : Ack();
      continue;
    }
    // Must come before the complement is read: a sync byte has none, and waiting for it would
    // swallow the next command's first byte.
    if (*b == kSync) {
      // Already synchronised: a sync byte is no command.
      const Fault fault = TakeFault(kSync, BootStage::kCommand);
      if (fault == Fault::kSilence) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++syncs_;
      }
      Nack();
      continue;
    }
    const std::uint8_t command = *b;
    auto c = Next();
    if (!c) return;
    // The cast is needed because ~ works on int: for 0x11 it gives 0xFFFFFFEE, which would never
    // equal the 0xEE received.
    if (std::uint8_t(~command) != *c) {
      Error("command byte without its complement");
      Nack();
      continue;
    }
    // The configured list decides, not the switch below: the default list has 0x44 but not 0x43,
    // so the plain erase is refused unless a test adds it.
    const bool known = std::find(config_.commands.begin(), config_.commands.end(), command) != config_.commands.end();
    if (!known) {
      Error("command not in the list: " + std::to_string(command));
      Nack();
      continue;
    }
    switch (command) {
      case kGet: DoGet(); break;
      case kGetId: DoGetId(); break;
      case kRead: DoRead(command); break;
      case kWrite: DoWrite(command); break;
      case kErase:
      case kExtErase: DoErase(command); break;
      case kGo: DoGo(command); break;
      case kGetVersion:
        if (Stage(command, BootStage::kCommand)) Reply({config_.version, 0x00, 0x00, kAck});
        break;
      default:
        Nack();  // listed but not simulated
    }
  }
}

void SimRomBootloader::DoGet() {
  // The first byte is the number of bytes that follow, less one and without the final ACK: the
  // version and 11 commands make 12, so 11 is sent.
  BootBytes data{std::uint8_t(config_.commands.size()), config_.version};
  data.insert(data.end(), config_.commands.begin(), config_.commands.end());
  data.push_back(kAck);
  BootRequest r{kGet, 0, {}, 0, false};
  Finish(r, BootStage::kCommand, data);
}

void SimRomBootloader::DoGetId() {
  BootRequest r{kGetId, 0, {}, 0, false};
  // The leading 1 means two ID bytes. The default product ID goes out as 79 01 04 14 79, the first
  // 79 being the ACK from Answer.
  Finish(r, BootStage::kCommand, {1, std::uint8_t(config_.productId >> 8), std::uint8_t(config_.productId), kAck});
}

void SimRomBootloader::DoRead(std::uint8_t command) {
  // A command refused at this stage leaves no entry in Requests; from the address on, a refused
  // request is recorded with accepted false.
  if (!Stage(command, BootStage::kCommand)) return;
  BootRequest r{command, 0, {}, 0, false};
  if (!ReadAddress(r.address)) return Record(r);
  // The count is not known yet, so only the first byte is checked here; the whole range is checked
  // once the count has come.
  if (!InFlash(r.address, 1)) {
    Error("read outside the flash");
    Nack();
    return Record(r);
  }
  if (!Stage(command, BootStage::kAddress)) return Record(r);
  BootBytes n;
  if (!NextN(2, n)) return;
  if (std::uint8_t(~n[0]) != n[1]) {
    Error("read count without its complement");
    Nack();
    return Record(r);
  }
  // The count byte is one less than the bytes wanted: 0x00 reads 1, 0xFF reads 256.
  r.count = std::size_t(n[0]) + 1;
  if (!InFlash(r.address, r.count)) {
    Error("read beyond the flash");
    Nack();
    return Record(r);
  }
  BootBytes data;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t at = r.address - config_.flashBase;
    data.assign(flash_.begin() + at, flash_.begin() + at + r.count);
  }
  Finish(r, BootStage::kData, data);
}

void SimRomBootloader::DoWrite(std::uint8_t command) {
  if (!Stage(command, BootStage::kCommand)) return;
  BootRequest r{command, 0, {}, 0, false};
  if (!ReadAddress(r.address)) return Record(r);
  if (!InFlash(r.address, 1)) {
    Error("write outside the flash");
    Nack();
    return Record(r);
  }
  if (!Stage(command, BootStage::kAddress)) return Record(r);
  auto n = Next();
  if (!n) return;
  BootBytes data;
  if (!NextN(std::size_t(*n) + 1, data)) return;
  auto check = Next();
  if (!check) return;
  r.data = data;
  // The length byte counts in the check: 03, then 01 02 03 04, needs 07. It is tested only after
  // all bytes are in, so none are left to be taken for a command after a NACK.
  if (Xor(data, *n) != *check) {
    Error("write data check byte wrong");
    Nack();
    return Record(r);
  }
  if (!InFlash(r.address, data.size())) {
    Error("write beyond the flash");
    Nack();
    return Record(r);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t at = r.address - config_.flashBase;
    // Writing 0x0F over 0xFF gives 0x0F, but over 0xF0 it gives 0x00. The change is made before
    // Finish, so a fault injected at the data stage still leaves the flash programmed.
    for (std::size_t i = 0; i < data.size(); ++i) flash_[at + i] &= data[i];  // programming clears bits only
  }
  Finish(r, BootStage::kData);
}

void SimRomBootloader::DoErase(std::uint8_t command) {
  if (!Stage(command, BootStage::kCommand)) return;
  BootRequest r{command, 0, {}, 0, false};
  std::vector<std::size_t> pages;
  bool all = false;
  if (command == kErase) {
    auto n = Next();
    if (!n) return;
    r.data.push_back(*n);
    if (*n == 0xFF) {
      all = true;
    } else {
      BootBytes list;
      if (!NextN(std::size_t(*n) + 1, list)) return;
      r.data.insert(r.data.end(), list.begin(), list.end());
      // As with write lengths, the first byte is the number of pages less one, each page being a
      // single byte.
      for (std::uint8_t p : list) pages.push_back(p);
    }
  } else {
    BootBytes n;
    if (!NextN(2, n)) return;
    r.data = n;
    const unsigned count = unsigned(n[0]) << 8 | n[1];
    if (count == 0xFFFF) {
      all = true;
    } else if (count >= 0xFFF0) {
      Error("bank erase is not simulated");
    } else {
      BootBytes list;
      if (!NextN(2 * (std::size_t(count) + 1), list)) return;
      r.data.insert(r.data.end(), list.begin(), list.end());
      // Counts and page numbers are two bytes, high byte first: 00 01 00 03 00 04 erases pages 3
      // and 4 and needs the check byte 06.
      for (std::size_t i = 0; i < list.size(); i += 2) pages.push_back(std::size_t(list[i]) << 8 | list[i + 1]);
    }
  }
  auto check = Next();
  if (!check) return;
  // One byte (the global erase of 0x43) checks from 0xFF; longer payloads from 0.
  const std::uint8_t expected = Xor(r.data, r.data.size() == 1 ? 0xFF : 0x00);
  if (expected != *check) {
    Error("erase check byte wrong");
    Nack();
    return Record(r);
  }
  const std::size_t pageCount = flash_.size() / config_.pageSize;
  // All pages are checked before any is erased, so a bad list leaves the flash untouched. With the
  // default sizes there are 64 pages, and 63 is the last.
  for (std::size_t p : pages) {
    if (p >= pageCount) {
      Error("erase of a page beyond the flash");
      Nack();
      return Record(r);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (all) std::fill(flash_.begin(), flash_.end(), 0xFF);
    for (std::size_t p : pages) {
      std::fill_n(flash_.begin() + std::ptrdiff_t(p * config_.pageSize), config_.pageSize, 0xFF);
    }
  }
  // Reply sleeps until arrival_, so moving it on delays the ACK by the erase time. Page lists get
  // no such delay.
  if (all && config_.eraseMs > 0) arrival_ += std::chrono::milliseconds(config_.eraseMs);
  Finish(r, BootStage::kData);
}

void SimRomBootloader::DoGo(std::uint8_t command) {
  if (!Stage(command, BootStage::kCommand)) return;
  BootRequest r{command, 0, {}, 0, false};
  if (!ReadAddress(r.address)) return Record(r);
  // A NACK or silence keeps the bootloader synchronised and ready for a command; after an ACK it
  // needs a new sync byte first.
  if (Finish(r, BootStage::kAddress)) synced_ = false;  // the chip now runs its program
}

}  // namespace sim
