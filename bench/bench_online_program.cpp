// Online programming of a 64 KB image through the simulated programmer. Every report's round trip is given a
// fixed time on the bus's virtual clock (no real waiting), so the wall-clock time of a run is the host's own
// work (plus the simulator's); the counters relate it to the round trips.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "engine/online_program.h"
#include "tests/sim/programmer/sim_fw_store.h"
#include "tests/sim/programmer/sim_hid_bus.h"
#include "tests/sim/programmer/sim_programmer.h"

namespace {

class QuietHost : public OnlineRunHost {
 public:
  void Log(const std::string&, bool) override {}
  void EnterBusyUi() override {}
  void RestoreIdleUi() override {}
  void SetMainProgressPos(int) override {}
  void ShowTargetPowerOff() override {}
  void ShowVersionTooLow() override {}
};

void BM_OnlineProgram64K(benchmark::State& state) {
  const int roundTripMs = int(state.range(0));
  constexpr std::uint32_t kSize = 64 * 1024;
  auto& bus = sim::HidBus::Instance();
  bus.Reset();
  auto programmer = std::make_shared<sim::SimProgrammer>();
  programmer->SetDefaultReplyDelay(roundTripMs);
  bus.Plug(programmer);

  auto chip = std::make_shared<MCU>(0, "PY30D064S8", 0x3640, "PY30D");
  chip->familyId = {'C', '3'};
  chip->mcuType = MCU_TYPE_PY2XXX_G0;
  chip->internalName = "ZPY30D064000";
  chip->flashSize = kSize;
  OnlineRunInputs in;
  in.chip = chip;
  in.typeIndex = MCU_TYPE_PY2XXX_G0;
  in.flashImage.resize(kSize);
  for (std::uint32_t i = 0; i < kSize; ++i) in.flashImage[i] = std::uint8_t(i * 7 + (i >> 9));
  in.maxFileLength = in.programLength = in.payloadLength = kSize;
  std::atomic<bool> running{true};
  QuietHost host;

  double wallMs = 0, busMs = 0;
  std::size_t reports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    programmer->WithState([&](sim::ProgrammerState& s) {
      s.targetFlash.assign(kSize, 0x00);
      s.screen.clear();
    });
    programmer->ClearRequests();
    const std::int64_t busStart = bus.NowMs();
    state.ResumeTiming();

    const auto t0 = std::chrono::steady_clock::now();
    ProgramOverUsb(in, running, host);
    const auto t1 = std::chrono::steady_clock::now();

    state.PauseTiming();
    wallMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    busMs += double(bus.NowMs() - busStart);
    reports += programmer->Requests().size();
    const bool programmed = programmer->WithState(
        [&](sim::ProgrammerState& s) { return std::equal(in.flashImage.begin(), in.flashImage.end(), s.targetFlash.begin()); });
    if (!programmed) state.SkipWithError("the target does not hold the image");
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["reports"] = double(reports) / n;
  state.counters["round_trips_ms"] = busMs / n;
  state.counters["host_ms"] = wallMs / n;
  // Host time beyond the round trips, in percent of them (the target: at most 10).
  state.counters["host_pct"] = busMs > 0 ? 100.0 * wallMs / busMs : 0.0;
  bus.Reset();
}
// Round trip of one 64-byte report out and its reply in: 1 ms (a full-speed interrupt endpoint's frame) and 2 ms.
BENCHMARK(BM_OnlineProgram64K)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
