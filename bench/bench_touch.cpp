// Touch debugging under load, from the main window (offscreen):
//  - the USB road: the panel's 10 ms poll against the simulated programmer's touch bridge (24 channels whose
//    values and keys change on every poll) for TOUCH_BENCH_SECONDS of simulated ticks (default 60): host time
//    per tick against the 10 ms period;
//  - the serial road: the reply frames of the same span of 100 ms polls (24 channels, built by the simulated
//    touch target) through the receive routing's parser and dispatcher into the table, byte by byte: host time
//    against their line time at 115200 baud;
//  - the table: every value and label cell of the 24 x 11 table rewritten per frame (234 of its 264 cells: the
//    spacer column and the blanks beside the reference row stay), with the paint it causes through the event
//    loop: frames of live values and frames of texts never shown before;
//  - idle: the program in Touch Debug mode with the poll stopped, share of one core over 5 s.
// Fails (exit 1) when a road does not keep up, the repaint after a frame's writes (the lowest median over three
// rounds of live values) takes TOUCH_TABLE_LIMIT_MS or more (default 1 ms), the whole frame half of what the item
// view's own painting takes, or idle use reaches 1 % of a core. CTest runs it with TOUCH_BENCH_SECONDS=3 and a
// table limit of 6 ms, for a shared machine whose memory speed swings.
//
//   build-test/bench/bench_touch                          # 60 s of simulated frames
//   TOUCH_BENCH_SECONDS=3 build-test/bench/bench_touch    # a short run
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/hid_raw_device.h"
#include "panels/touch_link.h"
#include "panels/touch_mode_dlg.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/modes/window_rig.h"
#include "tests/sim/programmer/sim_touch.h"
#include "tests/sim/touch/touch_target.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChannels = 24;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Stats {
  double mean = 0, p99 = 0, max = 0;
};
Stats Summarise(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  for (double x : v) s.mean += x;
  s.mean /= double(v.size());
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.max = v.back();
  return s;
}

void Moving(sim::TouchTarget& t, int poll) {
  for (int i = 0; i < kChannels; ++i) t.raw[std::size_t(i)] = std::uint16_t(1990 + 10 * i - (poll + i) % 17);
  t.keys = std::uint64_t(1) << (poll / 10 % kChannels);
  t.refCurrent = std::uint16_t(2900 + poll % 13);
}

bool UsbRoad(int seconds) {
  window_test::WindowRig rig(window_test::Options(platform::kLangEnglish, "", true));
  rig.answer.AllowAnyBox();
  sim::SimTouchBridge bridge(*rig.programmer);
  int polls = 0;
  bridge.With([&](sim::TouchTarget& t) {
    t.Fill(kChannels);
    t.refBaseline = 3000;
    t.onKeysRead = [&polls](sim::TouchTarget& target) { Moving(target, ++polls); };
  });
  ui::drive::ChooseMenuItem(rig.dlg(), ID_MODE_TOUCH_DEBUG);
  CTouchModeDlg& panel = rig.dlg().m_touchModeDlg;
  ui::Control port = panel.GetDlgItem(1000);
  ui::drive::SelectByUser(port, port.GetCount() - 1);  // "USB"
  ui::drive::Click(panel.GetDlgItem(1015));
  panel.KillTimer(TIMER_TOUCH_USB_POLL);  // the ticks come from here, one per simulated 10 ms
  const int ticks = seconds * 100;
  std::vector<double> times;
  times.reserve(std::size_t(ticks));
  for (int i = 0; i < ticks; ++i) {
    const auto t0 = Clock::now();
    panel.OnTimer(TIMER_TOUCH_USB_POLL);
    times.push_back(Ms(Clock::now() - t0));
  }
  const Stats s = Summarise(times);
  const std::wstring shown = rig.dlg().m_touchList.GetItemText(11, 7);  // current value of position 23
  const int want = 1990 + 230 - (polls + 23) % 17;
  const bool fresh = shown == std::to_wstring(want);
  std::printf("USB road: %d ticks (%d s at 10 ms), %d polls of %d channels; host time per tick mean %.3f ms, "
              "p99 %.3f ms, max %.3f ms; last values shown: %s\n",
              ticks, seconds, polls, kChannels, s.mean, s.p99, s.max, fresh ? "yes" : "no");
  ui::drive::Click(panel.GetDlgItem(1015));
  g_hidDevice.Reset();
  return fresh && polls == ticks - 1 && s.p99 < 10.0;
}

bool SerialRoad(int seconds) {
  // The target's reply bursts, one per 100 ms poll, collected from its output.
  touchsim::TouchTargetPeer target;
  target.Fill(kChannels);
  std::vector<std::uint8_t> line;
  target.Attach([&line](chipsim::Bytes b, unsigned, unsigned) { line.insert(line.end(), b.begin(), b.end()); },
                [](unsigned, std::function<void()> fn) { fn(); }, [] {});
  const std::uint8_t connect[] = {0x55, 0x01, 0x11, 0x10}, poll[] = {0x55, 0x01, 0x0A, 0x0B};
  target.Receive(connect, sizeof connect, 1200);
  line.clear();
  const int polls = seconds * 10;
  target.onPoll = [](touchsim::TouchTargetPeer& t, int n) {
    for (int i = 0; i < kChannels; ++i) t.currents[std::size_t(i)] = std::uint16_t(1480 + 7 * i - n % 11);
    t.keys = std::uint64_t(1) << (n % kChannels);
  };
  std::size_t longestBurst = 0;
  for (int i = 0; i < polls; ++i) {
    const std::size_t before = line.size();
    target.Receive(poll, sizeof poll, 115200);
    longestBurst = std::max(longestBurst, line.size() - before);
  }

  window_test::WindowRig rig(window_test::Options(platform::kLangEnglish));
  ui::drive::ChooseMenuItem(rig.dlg(), ID_MODE_TOUCH_DEBUG);
  TouchTable table(rig.dlg().m_touchList);
  g_touchSerialRunning = 1;
  TouchResetRxFrame();
  std::vector<std::uint8_t> rx(1024);
  std::uint32_t count = 0;
  int frames = 0;
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  for (std::uint8_t b : line) {
    rx[count++] = b;
    const int r = TouchParseRxByte(rx.data(), count);
    if (r == 4) {
      TouchHandleFrame(table);
      ++frames;
    }
    if (r == 0 || r == 4) count = 0;
  }
  const double hostMs = Ms(Clock::now() - t0), cpuMs = (ProcessCpuSeconds() - cpu0) * 1000;
  g_touchSerialRunning = 0;
  const double lineMs = double(line.size()) * 10.0 / 115200.0 * 1000.0;
  const double burstMs = double(longestBurst) * 10.0 / 115200.0 * 1000.0;
  const bool whole = rig.dlg().m_touchList.GetItemText(11, 7) ==
                     std::to_wstring(1480 + 7 * 23 - polls % 11);
  std::printf("serial road: %d polls (%d s at 100 ms), %zu bytes, %d frames; line time %.0f ms at 115200 baud "
              "(longest burst %.1f ms of each 100 ms); host time %.1f ms (%.1f ms CPU), %.2f %% of the line time; "
              "last values shown: %s\n",
              polls, seconds, line.size(), frames, lineMs, burstMs, hostMs, cpuMs, 100.0 * hostMs / lineMs,
              whole ? "yes" : "no");
  return whole && burstMs < 100.0 && hostMs < lineMs;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A round of table frames: each frame's wall and thread CPU time, and the wall time of its cell writes.
struct Run {
  std::vector<double> wall, cpu, writes;
};
// The lowest of the rounds' medians of what `of` takes from each frame (the round and the frame's index).
template <typename Of>
double LowestMedian(const std::vector<Run>& runs, Of of) {
  double lowest = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::vector<double> v;
    for (std::size_t i = 0; i < runs[r].wall.size(); ++i) v.push_back(of(runs[r], i));
    lowest = r == 0 ? Median(v) : std::min(lowest, Median(v));
  }
  return lowest;
}

// Every cell of the table rewritten, then the paint the writes cause, delivered as the event loop would. First
// rounds of frames as a live target sends them: every value of every channel changes on every frame, within the
// channel's own band of noise, and every label changes colour; the figure is the lowest median of the rounds (a
// round slowed by other work on the machine is set aside). Then frames whose every value is a text the table has
// never shown (no cell seen before: the worst case, reported beside).
bool TableRepaint(int rounds, int frames, double limitMs) {
  window_test::WindowRig rig(window_test::Options(platform::kLangEnglish));
  ui::drive::ChooseMenuItem(rig.dlg(), ID_MODE_TOUCH_DEBUG);
  TouchTable table(rig.dlg().m_touchList);
  g_touchChannelCount = 46;  // 23 channel rows and the reference row: every row of the table
  for (int p = 0; p < 46; ++p) table.TouchInitChannelRow(p, p);
  ui::ProcessEvents(0);
  auto frame = [&table](Run& run, int f, auto value) {
    const auto t0 = Clock::now();
    const double c0 = ThreadCpuMs();
    for (int p = 0; p < 46; ++p) {
      table.TouchShowCurrent(p, value(f, p, 0));
      table.TouchShowBaseline(p, value(f, p, 1));
      table.TouchShowDiffer(p, value(f, p, 2));
      table.TouchShowThreshold(p, value(f, p, 3));
    }
    table.TouchShowRefCurrent(45, 2900 + f % 400);
    table.TouchShowRefBaseline(45, 3000 + f % 300);
    table.TouchShowRefDiffer(45, 100 + f % 9);
    table.TouchShowKeyStates(std::uint32_t(f & 1 ? 0xAAAAAAAA : 0x55555555), f & 1 ? 0x2AAA : 0x1555);
    const auto t1 = Clock::now();
    QApplication::processEvents();  // the paint the frame's writes scheduled
    run.wall.push_back(Ms(Clock::now() - t0));
    run.cpu.push_back(ThreadCpuMs() - c0);
    run.writes.push_back(Ms(t1 - t0));
  };
  const auto live = [](int f, int p, int kind) {
    const int current = 1990 + 10 * p - (f + p) % 17, baseline = 2000 + 10 * p + (f + 3 * p) % 5;
    switch (kind) {
      case 0: return current;
      case 1: return baseline;
      case 2: return baseline - current;
      default: return 100 + p + f % 7;
    }
  };
  // Each round of the table's own painting is followed by a shorter one of the item view's painting of the same
  // frames (the widget's test property): what the table saves, measured in the same minutes.
  auto* view = rig.dlg().GetClientWidget()->findChild<QWidget*>(QStringLiteral("1049"));  // the channel table
  if (!view) {
    std::printf("table: the channel table's widget was not found\n");
    return false;
  }
  std::vector<Run> runs(std::size_t(std::max(1, rounds))), itemView(runs.size());
  Run all;
  int f = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (int i = 0; i < frames; ++i, ++f) frame(runs[r], f, live);
    view->setProperty("itemViewPaint", true);
    for (int i = 0; i < frames / 5; ++i, ++f) frame(itemView[r], f, live);
    view->setProperty("itemViewPaint", false);
  }
  std::size_t best = 0;
  std::printf("table: the 234 value and label cells of the 24 x 11 table rewritten per frame and the paint it "
              "causes, %zu rounds of %d frames: medians",
              runs.size(), frames);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::printf("%s %.3f ms", r ? "," : "", Median(runs[r].wall));
    if (Median(runs[r].wall) < Median(runs[best].wall)) best = r;
    all.wall.insert(all.wall.end(), runs[r].wall.begin(), runs[r].wall.end());
  }
  Run fresh;
  for (int i = 0; i < frames / 2; ++i)
    frame(fresh, i, [](int f, int p, int kind) { return 10000 + (f * 46 + p) * 4 + kind; });
  g_touchChannelCount = 0;
  const std::wstring shown = rig.dlg().m_touchList.GetItemText(11, 7);  // current value of position 23
  const bool last = shown == std::to_wstring(10000 + ((frames / 2 - 1) * 46 + 23) * 4);
  const Run& b = runs[best];
  const double figure = Median(b.wall);
  // The repaint: what a frame costs after its writes, the flush of the writes and the paint they cause.
  const double repaintFigure =
      LowestMedian(runs, [](const Run& r, std::size_t i) { return r.wall[i] - r.writes[i]; });
  const double itemViewFigure = LowestMedian(itemView, [](const Run& r, std::size_t i) { return r.wall[i]; });
  const Stats s = Summarise(all.wall), c = Summarise(fresh.wall);
  std::printf("; lowest median %.3f ms (CPU %.3f ms), of which the cell writes %.3f ms; the repaint after the writes: "
              "lowest median %.3f ms; all rounds: mean %.3f ms, p99 %.3f ms, max %.3f ms; frames of never shown "
              "texts: median %.3f ms (CPU %.3f ms), p99 %.3f ms; the item view's own painting of the same frames: "
              "lowest median %.3f ms (the frame %.0f %% of it); last values shown: %s; limits: the repaint %.2f ms, "
              "the frame half the item view's\n",
              figure, Median(b.cpu), Median(b.writes), repaintFigure, s.mean, s.p99, s.max, Median(fresh.wall),
              Median(fresh.cpu), c.p99, itemViewFigure, 100.0 * figure / itemViewFigure, last ? "yes" : "no",
              limitMs);
  return last && repaintFigure < limitMs && figure < itemViewFigure / 2;
}

bool Idle(QApplication& app) {
  window_test::WindowRig rig(window_test::Options(platform::kLangEnglish, "", true));
  ui::drive::ChooseMenuItem(rig.dlg(), ID_MODE_TOUCH_DEBUG);
  ui::ProcessEvents(0);
  const double cpu0 = ProcessCpuSeconds();
  const auto t0 = Clock::now();
  QTimer::singleShot(5000, &app, [] { QApplication::exit(0); });
  QApplication::exec();
  const double cpu = ProcessCpuSeconds() - cpu0, wall = Ms(Clock::now() - t0) / 1000.0;
  std::printf("idle in Touch Debug mode, poll stopped: %.2f %% of one core over %.1f s\n", 100.0 * cpu / wall, wall);
  g_hidDevice.Reset();
  return cpu / wall < 0.01;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const char* env = std::getenv("TOUCH_BENCH_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 60;
  bool ok = UsbRoad(seconds);
  ok = SerialRoad(seconds) && ok;
  const char* limit = std::getenv("TOUCH_TABLE_LIMIT_MS");
  ok = TableRepaint(3, 500, limit ? std::atof(limit) : 1.0) && ok;
  ok = Idle(app) && ok;
  std::printf("%s\n", ok ? "all within their limits" : "FAILED: a limit was missed");
  return ok ? 0 : 1;
}
