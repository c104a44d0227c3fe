// The serial receive path (reader thread to handler, on one core) and programming 64 KB through the
// pseudo-terminal chip simulator paced at the line rate (10 bits a byte at 1,000,000 baud after the 1200-baud
// sync), against the floor the wire and the protocol impose: the line time of the bytes the run put on the
// wire plus the protocol's waits. Beside the program's cost per request beyond that floor, a bare
// stop-and-wait client's cost per block exchange against the same paced simulator.
#include <benchmark/benchmark.h>

#include <asm/termbits.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "device/serial_port.h"
#include "engine/isp_constants.h"
#include "tests/isp/pty_rig.h"
#include "tests/serial/owner_loop.h"
#include "tests/serial/pty_pair.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

void PinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(sched_getcpu(), &set);
  sched_setaffinity(0, sizeof set, &set);
}

void BM_SerialReceivePath(benchmark::State& state) {
  PinToOneCore();
  test::TempHome home;
  serial_test::PtyPair pty;
  std::ofstream(home.path() + "/com_ports.map") << "COM7=" << pty.SlavePath() << "\n";
  const std::size_t total = 4 << 20;
  Bytes chunk(4096);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    serial_test::LoopOwner owner;
    std::size_t got = 0;
    owner.onMessage = [&](unsigned msg, unsigned, unsigned) { got += msg == WM_SERIAL_RX_BYTE; };
    CSerialPort port;
    port.OpenPort(&owner, 7, 1000000, 'N', 8, 1, EV_RXCHAR);
    owner.bytes.reserve(total);
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < total; sent += chunk.size()) pty.Write(chunk);
    });
    owner.RunUntil([&] { return got >= total; }, 60000);
    writer.join();
    port.ClosePort();
    if (got != total) state.SkipWithError("bytes lost");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_SerialReceivePath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// --- a bare stop-and-wait client: the round trip of one block through the simulator --------------------

int OpenRaw(const std::string& path, unsigned baud) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  struct termios2 t {};
  ioctl(fd, TCGETS2, &t);
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = t.c_ospeed = baud;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ioctl(fd, TCSETS2, &t);
  return fd;
}

void SetSpeed(int fd, unsigned baud) {
  struct termios2 t {};
  ioctl(fd, TCGETS2, &t);
  t.c_ispeed = t.c_ospeed = baud;
  ioctl(fd, TCSETS2, &t);
}

Bytes Frame(std::uint8_t cmd, const Bytes& data) {
  Bytes f{0x55, static_cast<std::uint8_t>(data.size() + 1), cmd};
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t x = 0;
  for (std::size_t i = 1; i < f.size(); ++i) x ^= f[i];
  f.push_back(x);
  return f;
}

bool Exchange(int fd, const Bytes& out, std::size_t in) {
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
  std::uint8_t buf[512];
  std::size_t got = 0;
  while (got < in) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Seconds a UART needs for n bytes at baud: a start bit, 8 data bits and a stop bit each.
double LineSeconds(std::size_t n, unsigned baud) { return baud == 0 ? 0.0 : 10.0 * static_cast<double>(n) / baud; }

double WireSeconds(const chipsim::PtyPeer& pty) {
  double s = 0;
  for (const auto& c : pty.Wire()) s += LineSeconds(c.bytes, c.baud);
  return s;
}

std::size_t WireBytes(const chipsim::PtyPeer& pty) {
  std::size_t n = 0;
  for (const auto& c : pty.Wire()) n += c.bytes;
  return n;
}

struct BareResult {
  double perRequestUs = -1;  // mean time of one block exchange beyond its line time
  double lineUs = 0;         // line time of one block exchange (request and status)
};

// A bare stop-and-wait client writing `blocks` 128-byte blocks through the same line-paced simulator: the
// mean time of one exchange beyond the line time of its bytes.
BareResult BareClient(unsigned blocks) {
  chipsim::ChipConfig cfg;
  cfg.family = 0x500;
  cfg.model = 0x3364;
  cfg.flashSize = 65536;
  chipsim::BootloaderChip chip(cfg);
  chipsim::PtyPeer pty(chip);
  pty.PaceAtLineRate();
  const int fd = OpenRaw(pty.SlavePath(), 1200);
  Exchange(fd, Bytes(isp_proto::kSyncPattern.begin(), isp_proto::kSyncPattern.end()), 3);
  Exchange(fd, Frame(0x01, {12}), 6);
  SetSpeed(fd, 1000000);
  Exchange(fd, Frame(0x02, {}), 255);
  Exchange(fd, Frame(0x05, {0x28, isp_proto::kEraseMarker, 1, 0x02, 0x00}), 6);
  BareResult r;
  const auto start = Clock::now();
  for (unsigned i = 0; i < blocks; ++i) {
    Bytes d{0x28, 0, 0, static_cast<std::uint8_t>((i * 128) >> 8), static_cast<std::uint8_t>(i * 128), 0x80};
    d.resize(d.size() + 128, static_cast<std::uint8_t>(i));
    if (!Exchange(fd, Frame(0x06, d), 6)) return r;
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / blocks;
  ::close(fd);
  r.lineUs = 1e6 * LineSeconds(Frame(0x06, Bytes(134)).size() + 6, 1000000);
  r.perRequestUs = us - r.lineUs;
  return r;
}

// Waits the protocol imposes on a run without the programmer box: the 10 ms pause before the open, the first
// tick of the sync timer, the first tick of the baud-switch timers, the 10 ms pause of the reopen and the two
// 100 ms pauses around the baud test request.
constexpr double kProtocolWaitsMs = 10 + 16 + 10 + 10 + 100 + 100;

// The floor of one run: the protocol's waits plus the line time of every request the chip took and of every
// reply, each at the speed it crossed the line. Left out: the baud test request and its 255-byte pattern
// (they cross inside the two 100 ms pauses) and the sync probes the chip did not answer (they cross while the
// program waits for the answer to the first).
double FloorMs(const chipsim::BootloaderChip& chip, const chipsim::PtyPeer& pty, int* requests) {
  double s = 0;
  *requests = 0;
  for (const auto& r : chip.Requests()) {
    if (r.key == chipsim::ShortKey(0x02)) continue;
    s += LineSeconds(r.frame.size(), r.baud);
    ++*requests;
  }
  for (const auto& c : pty.Wire())
    if (!c.fromProgram && c.bytes != 255) s += LineSeconds(c.bytes, c.baud);
  return kProtocolWaitsMs + 1000.0 * s;
}

void BM_Program64KThroughPty(benchmark::State& state) {
  const BareResult bare = BareClient(512);
  double measuredMs = 0, floorMs = 0, wireMs = 0, perRequestUs = 0;
  std::size_t wireBytes = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    isp_test::PtyRig rig(isp_test::MakeChip(isp_test::kKey500), isp_test::kKey500);
    rig.pty->PaceAtLineRate();
    rig.LoadProgram(isp_test::TestImage(65536, 3));
    rig.dlg.upgradeBaudSel = 12;
    state.ResumeTiming();
    const auto start = Clock::now();
    rig.engine->OnBnClickedButtonProgram();
    const bool ok = rig.RunToEnd(60000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.PauseTiming();
    rig.StopPeer();
    auto& chip = rig.Peer<chipsim::BootloaderChip>();
    if (!ok || !chip.Violations().empty() || chip.flash != g_flashImage) {
      state.SkipWithError(chip.Violations().empty() ? "run failed" : chip.Violations().front().c_str());
      break;
    }
    int requests = 0;
    const double floor = FloorMs(chip, *rig.pty, &requests);
    measuredMs += ms;
    floorMs += floor;
    wireMs += 1000.0 * WireSeconds(*rig.pty);
    wireBytes += WireBytes(*rig.pty);
    perRequestUs += 1000.0 * (ms - floor) / requests;
    ++runs;
    state.ResumeTiming();
  }
  if (runs == 0) return;
  state.counters["measured_ms"] = measuredMs / runs;
  state.counters["floor_ms"] = floorMs / runs;
  state.counters["beyond_ms"] = (measuredMs - floorMs) / runs;
  state.counters["beyond_pct"] = 100.0 * (measuredMs - floorMs) / floorMs;
  state.counters["wire_bytes"] = static_cast<double>(wireBytes) / runs;
  state.counters["wire_ms"] = wireMs / runs;
  state.counters["req_cost_us"] = perRequestUs / runs;
  state.counters["bare_req_cost_us"] = bare.perRequestUs;
  state.counters["block_line_us"] = bare.lineUs;
}
BENCHMARK(BM_Program64KThroughPty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
