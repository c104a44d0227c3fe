// The serial receive path (reader thread to handler, on one core) and programming 64 KB through the
// pseudo-terminal chip simulator at 1,000,000 baud, with the time the protocol itself imposes beside it: its
// timer waits plus one round trip per answered request, the round trip measured by a bare stop-and-wait client
// against the same simulator.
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

// Mean round trip of a 128-byte block write and its status, in microseconds.
double BareBlockRoundTripUs(unsigned blocks) {
  chipsim::ChipConfig cfg;
  cfg.family = 0x500;
  cfg.model = 0x3364;
  cfg.flashSize = 65536;
  chipsim::BootloaderChip chip(cfg);
  chipsim::PtyPeer pty(chip);
  const int fd = OpenRaw(pty.SlavePath(), 1200);
  Exchange(fd, Bytes(isp_proto::kSyncPattern.begin(), isp_proto::kSyncPattern.end()), 3);
  Exchange(fd, Frame(0x01, {12}), 6);
  SetSpeed(fd, 1000000);
  Exchange(fd, Frame(0x02, {}), 255);
  Exchange(fd, Frame(0x05, {0x28, isp_proto::kEraseMarker, 1, 0x02, 0x00}), 6);
  const auto start = Clock::now();
  for (unsigned i = 0; i < blocks; ++i) {
    Bytes d{0x28, 0, 0, static_cast<std::uint8_t>((i * 128) >> 8), static_cast<std::uint8_t>(i * 128), 0x80};
    d.resize(d.size() + 128, static_cast<std::uint8_t>(i));
    if (!Exchange(fd, Frame(0x06, d), 6)) return -1;
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / blocks;
  ::close(fd);
  return us;
}

// Waits the protocol imposes on a run without the programmer box: the 10 ms pause before the open, the first
// tick of the sync timer, the first tick of the baud-switch timers, the 10 ms pause of the reopen and the two
// 100 ms pauses around the baud test request.
constexpr double kProtocolWaitsMs = 10 + 16 + 10 + 10 + 100 + 100;

void BM_Program64KThroughPty(benchmark::State& state) {
  const double rttUs = BareBlockRoundTripUs(512);
  double measuredMs = 0, boundMs = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    isp_test::PtyRig rig(isp_test::MakeChip(isp_test::kKey500), isp_test::kKey500);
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
    if (!ok || !chip.Violations().empty() || chip.flash != g_flashImage) state.SkipWithError("run failed");
    // Answered requests but the baud test, whose answer falls into the second 100 ms pause.
    int answered = 0;
    for (const auto& s : chip.Requests())
      if (s.key != chipsim::ShortKey(0x07) && s.key != chipsim::ShortKey(0x02)) ++answered;
    measuredMs += ms;
    boundMs += kProtocolWaitsMs + answered * rttUs / 1000.0;
    ++runs;
    state.ResumeTiming();
  }
  state.counters["measured_ms"] = measuredMs / runs;
  state.counters["protocol_ms"] = boundMs / runs;
  state.counters["beyond_pct"] = 100.0 * (measuredMs - boundMs) / boundMs;
  state.counters["block_rtt_us"] = rttUs;
}
BENCHMARK(BM_Program64KThroughPty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
