// A 64 KB download into the simulated Writer. Every answer of the Writer is due a fixed time after its frame on
// the bus's virtual clock (no real waiting), so the wall-clock time of a download is the host's own work (plus the simulator's); the counters relate it to the
// time the Writer and the link take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "engine/flash_image.h"
#include "engine/writer_download.h"
#include "tests/sim/programmer/sim_hid_bus.h"
#include "tests/sim/writer/sim_writer.h"

namespace {

// Notes when the download ends (on the reply thread), and nothing else.
class EndView : public WriterDownloadView {
 public:
  void Log(const std::string&, bool) override {}
  void ClearLog() override {}
  void SetProgressRange(int) override {}
  void SetProgressPos(int) override {}
  void DownloadEnded() override {
    std::lock_guard<std::mutex> lock(mutex_);
    endedAt_ = std::chrono::steady_clock::now();
    ended_ = true;
    changed_.notify_all();
  }
  std::chrono::steady_clock::time_point WaitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
    ended_ = false;
    return endedAt_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::chrono::steady_clock::time_point endedAt_;
};

// Start's fixed 100 ms wait before the start frame is left out: it is neither host work nor a round trip.
class NoWaitClock : public platform::Clock {
 public:
  std::uint64_t NowMs() const override { return 0; }
  void SleepMs(unsigned) override {}
};

std::shared_ptr<zk::RawHidDevice> OpenWriter() {
  for (const zk::HidInterfaceInfo& info : zk::ListHidInterfaces())
    if (info.vendorId == zk::kZemrikVendorId && info.productId == zk::kWriterProductId) return zk::RawHidDevice::Open(info);
  return nullptr;
}

void BM_WriterDownload64K(benchmark::State& state) {
  const int roundTripMs = int(state.range(0));
  const bool encrypted = state.range(1) != 0;
  constexpr std::uint32_t kSize = 64 * 1024;
  auto& bus = sim::HidBus::Instance();
  bus.Reset();
  auto writer = std::make_shared<sim::SimWriter>();
  sim::WriterFaults faults;
  faults.replyDelayMs = roundTripMs;
  writer->SetFaults(faults);
  bus.Plug(writer);
  std::shared_ptr<zk::RawHidDevice> link = OpenWriter();
  g_writerDownloadStop = 0;

  WriterDownloadInputs in;
  in.image.resize(kSize);
  for (std::uint32_t i = 0; i < kSize; ++i) in.image[i] = std::uint8_t(i * 7 + (i >> 9));
  in.typeIndex = 0x1500;  // family 0x500: the 32-bit length frame carries 64 KB
  in.chipName = L"PY33D064S8";
  in.transferSize = in.payloadLength = kSize;
  in.totalChecksum = ByteSumChecksum(in.image.data(), kSize);
  in.encrypted = encrypted;
  in.dateStamp = WriterDownload::DateStampNow();

  EndView view;
  NoWaitClock clock;
  double wallMs = 0, busMs = 0;
  std::size_t frames = 0;
  {
    WriterDownload download(view, clock);
    for (auto _ : state) {
      state.PauseTiming();
      const std::int64_t busStart = bus.NowMs();
      g_writerDownloadState = WRITER_START_SENT;
      g_writerPacketIndex = 0;
      g_writerPacketCount = 0;
      state.ResumeTiming();

      const auto t0 = std::chrono::steady_clock::now();
      if (!download.Start(in, link).ok) state.SkipWithError("the start frame was not written");
      const auto t1 = view.WaitForEnd();

      state.PauseTiming();
      wallMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
      busMs += double(bus.NowMs() - busStart);
      frames += writer->SessionFrames().size();
      if (writer->Program() != in.image) state.SkipWithError("the Writer does not hold the image");
      state.ResumeTiming();
    }
  }
  const double n = double(state.iterations());
  state.counters["frames"] = double(frames) / n;
  state.counters["round_trips_ms"] = busMs / n;
  state.counters["host_ms"] = wallMs / n;
  // Host time beyond the round trips, in percent of them (the target: at most 10).
  state.counters["host_pct"] = busMs > 0 ? 100.0 * wallMs / busMs : 0.0;
  link->Close();
  bus.Reset();
}
// Round trip of one frame out and its answer in: 1 ms (a full-speed interrupt endpoint's frame) and 2 ms;
// a plain and an encrypted program.
BENCHMARK(BM_WriterDownload64K)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
