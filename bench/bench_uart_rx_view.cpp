// The serial assistant's receive view under continuous input: a simulated device streams 100 KB/s (1,000,000
// baud) into the main window in Serial Assistant mode, hex display without line breaks (one endless line, the
// view's hardest case). Reported: bytes sent and bytes shown, the longest time the UI thread did not get back
// to its event loop, the longest backlog between the device and the view, and the UI thread's share of one
// core. Fails (exit 1) when a byte is missing or the UI thread was blocked for more than 50 ms. A block is the
// time between two ticks of the event loop less the time the thread waited, runnable, for a core (the kernel's
// run-queue delay in /proc/thread-self/schedstat): on a loaded machine the scheduler's delays are not the view's.
//
//   UART_BENCH_SECONDS=60 build-test/bench/bench_uart_rx_view     # the full run (default: 3 s)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "engine/hex_text.h"
#include "panels/uart_assistant_state.h"
#include "tests/uart_assistant/assistant_rig.h"

namespace {

constexpr unsigned kBaud = 1000000;
constexpr unsigned kBytesPerSecond = kBaud / 10;  // 8N1: 10 bits a byte
constexpr int kBlockLimitMs = 50;

// The calling thread's total run-queue delay in ms, from /proc/thread-self/schedstat ("on-cpu wait slices",
// nanoseconds); -1 where the kernel does not keep it.
class RunQueueDelay {
 public:
  RunQueueDelay() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~RunQueueDelay() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunQueueDelay(const RunQueueDelay&) = delete;
  RunQueueDelay& operator=(const RunQueueDelay&) = delete;
  double Ms() const {
    if (fd_ < 0) return -1;
    char text[128];
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return -1;
    text[n] = '\0';
    unsigned long long onCpu = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &onCpu, &waited) != 2) return -1;
    return static_cast<double>(waited) / 1e6;
  }

 private:
  int fd_;
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

std::uint8_t Pattern(std::uint64_t i) { return static_cast<std::uint8_t>(i * 31 + 7); }

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const char* env = std::getenv("UART_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 3;
  const std::uint64_t total = static_cast<std::uint64_t>(kBytesPerSecond) * static_cast<std::uint64_t>(seconds);

  assistant_test::AssistantRig r(kBaud);
  r.rig->answer.AllowAnyBox();
  using ui::drive::Click;
  Click(r.Panel(assistant_test::kHexDisplay));
  r.Type(assistant_test::kBytesPerLine, L"0");
  // The panel's list ends at 256000; the link takes the table's last speed directly.
  r.dlg().m_nBaud = static_cast<int>(kBaud);
  r.dlg().m_nBaudIndex = 14;
  const int com7 = r.Panel(assistant_test::kPort).FindStringExact(-1, L"COM7");
  ui::drive::SelectByUser(r.Panel(assistant_test::kPort), com7);
  Click(r.Panel(assistant_test::kOpen));
  if (!r.dlg().m_bPortOpen || r.dlg().m_serialPort.Baud() != kBaud) {
    std::fprintf(stderr, "the port did not open at %u baud\n", kBaud);
    return 1;
  }

  // Event-loop latency: a 2 ms timer; the longest gap between its ticks, less the run-queue delay within it,
  // is the longest block.
  QElapsedTimer sinceTick;
  qint64 worstGapMs = 0;
  double worstBlockMs = 0;
  const RunQueueDelay runQueue;
  double queuedAtTick = runQueue.Ms();
  QTimer watch;
  watch.setTimerType(Qt::PreciseTimer);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const qint64 gap = sinceTick.elapsed();
    sinceTick.restart();
    const double queued = runQueue.Ms();
    const double block = queued >= 0 && queuedAtTick >= 0 ? static_cast<double>(gap) - (queued - queuedAtTick)
                                                          : static_cast<double>(gap);
    queuedAtTick = queued;
    worstGapMs = std::max(worstGapMs, gap);
    worstBlockMs = std::max(worstBlockMs, block);
  });

  const UartTestDlg& panel = r.panel();
  const std::uint64_t shownBefore = panel.m_rx.BytesShown();
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  sinceTick.start();
  watch.start(2);
  r.pty.Inspect([&] { r.device.Stream(total, kBytesPerSecond, Pattern); });

  std::uint64_t worstBacklog = 0;
  auto nextSample = t0;
  const bool done = r.rig->RunUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextSample) {
          nextSample = now + std::chrono::milliseconds(100);
          std::uint64_t streamed = 0;
          r.pty.Inspect([&] { streamed = r.device.Streamed(); });
          const std::uint64_t shown = panel.m_rx.BytesShown() - shownBefore;
          worstBacklog = std::max(worstBacklog, streamed > shown ? streamed - shown : 0);
        }
        return panel.m_rx.BytesShown() - shownBefore >= total && !panel.m_rx.HasUpdate();
      },
      (seconds + 20) * 1000);
  watch.stop();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = ThreadCpuSeconds() - cpu0;
  const std::uint64_t shown = panel.m_rx.BytesShown() - shownBefore;

  // The view ends with the last bytes sent.
  const std::uint8_t last[4] = {Pattern(total - 4), Pattern(total - 3), Pattern(total - 2), Pattern(total - 1)};
  const std::wstring tail = BytesToHexText(last, 4, true);
  const std::wstring view = r.ViewText();
  const bool tailShown = view.size() >= tail.size() && view.compare(view.size() - tail.size(), tail.size(), tail) == 0;

  std::printf("receive view, hex display without line breaks, %u baud (%u bytes/s), %d s\n", kBaud,
              kBytesPerSecond, seconds);
  std::printf("  bytes sent %llu, bytes shown %llu, view ends with the last bytes: %s\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(shown),
              tailShown ? "yes" : "no");
  std::printf("  longest UI-thread block %.1f ms (limit %d; longest tick gap %lld ms with the scheduler's delays%s)"
              ", longest backlog %llu bytes\n",
              worstBlockMs, kBlockLimitMs, static_cast<long long>(worstGapMs),
              runQueue.Ms() < 0 ? ", which this kernel does not report: the gap is the block" : "",
              static_cast<unsigned long long>(worstBacklog));
  std::printf("  UI thread: %.2f s CPU in %.2f s, %.1f %% of one core\n", cpu, wall, 100.0 * cpu / wall);
  const bool ok = done && shown == total && tailShown && worstBlockMs <= kBlockLimitMs;
  if (!ok) std::printf("FAILED\n");
  return ok ? 0 : 1;
}
