// The debugger driver against the simulated target on a pseudo-terminal:
//  - reading 64 KB of XDATA through AG_MemAcc, beside a bare client that sends the same request frames and
//    reads their replies directly (the frames' round trips); the counter overhead_pct is the driver's time
//    beyond the round trips. "wire" runs the target at the line's speed (921600 baud), "nowire" as fast as the
//    pseudo-terminal goes (the pure software cost).
//  - an idle connected driver: CPU time of the whole process over 3 s, in percent of one core.
#include <benchmark/benchmark.h>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tests/driver/driver_host.h"
#include "tests/sim/target/sim_target.h"

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace {

using Clock = std::chrono::steady_clock;

int OpenRaw(const std::string& path, int baud) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  struct termios2 t {};
  ioctl(fd, TCGETS2, &t);
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ioctl(fd, TCSETS2, &t);
  return fd;
}

void ReadExactly(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

// The same exchanges the driver makes for 64 KB of XDATA (requests of 128 bytes), without the driver.
double BareSeconds(const std::string& path) {
  const int fd = OpenRaw(path, 921600);
  std::uint8_t reply[512];
  const auto t0 = Clock::now();
  for (std::uint32_t a = 0; a < 0x10000; a += 128) {
    std::uint8_t f[8] = {0x55, 0x00, 0x04, 0x0C, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
                         0x80, 0};
    for (int i = 1; i < 7; ++i) f[7] ^= f[i];
    (void)!::write(fd, f, sizeof f);
    ReadExactly(fd, reply, 3);
    ReadExactly(fd, reply + 3, ((reply[1] << 8) | reply[2]) + 1);
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  return s;
}

void XData64K(benchmark::State& state, bool wire) {
  host::TempHome home;
  sim::SimTarget target;
  home.MapPort(7, target.SlavePath());
  target.SetWireTiming(wire);
  std::vector<std::uint8_t> image(0x10000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  target.SetXData(0, image);
  double driverTotal = 0, bareTotal = 0;
  for (auto _ : state) {
    double driver = 0;
    {
      host::DriverHost h;
      if (h.Connect("-S7 -O1792") != 0) {
        state.SkipWithError("connect failed");
        return;
      }
      std::vector<std::uint8_t> buf(0x10000);
      const auto t0 = Clock::now();
      const std::uint32_t rc = h.Read(0x01000000, buf);
      driver = std::chrono::duration<double>(Clock::now() - t0).count();
      if (rc != 0 || buf != image) {
        state.SkipWithError("read failed");
        return;
      }
    }
    const double bare = BareSeconds(target.SlavePath());
    state.SetIterationTime(driver);
    driverTotal += driver;
    bareTotal += bare;
  }
  state.counters["driver_ms"] = driverTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["round_trips_ms"] = bareTotal * 1000 / static_cast<double>(state.iterations());
  state.counters["overhead_pct"] = (driverTotal - bareTotal) * 100 / bareTotal;
}

void BM_DriverXData64K_Wire(benchmark::State& state) { XData64K(state, true); }
void BM_DriverXData64K_NoWire(benchmark::State& state) { XData64K(state, false); }

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_DriverIdleCpu(benchmark::State& state) {
  host::TempHome home;
  sim::SimTarget target;
  home.MapPort(7, target.SlavePath());
  host::DriverHost h;
  if (h.Connect("-S7") != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  double pct = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    pct = (ProcessCpuSeconds() - c0) * 100 / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_pct_of_one_core"] = pct;
}

}  // namespace

BENCHMARK(BM_DriverXData64K_Wire)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverXData64K_NoWire)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriverIdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
