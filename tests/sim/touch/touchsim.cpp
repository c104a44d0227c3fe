// touchsim: a touch target (debugging board and chip with touch firmware) on a new pseudo-terminal. Prints the
// terminal's path, runs until Ctrl+C, and reports on stderr every request it could not accept.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/sim/chips/pty_peer.h"
#include "tests/sim/touch/touch_target.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  int channels = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--channels" && i + 1 < argc) {
      channels = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: touchsim [--channels N]   (N from 1 to 48)\n");
      return 2;
    }
  }
  if (channels < 1 || channels > 48) channels = 16;
  touchsim::TouchTargetPeer target;
  target.Fill(channels, 0);
  // Keys pressed in turn, values that wander a little.
  target.onPoll = [](touchsim::TouchTargetPeer& t, int poll) {
    const std::size_t n = t.numbers.size();
    t.keys = std::uint64_t(1) << ((poll / 10) % n);
    for (std::size_t i = 0; i < n; ++i) t.currents[i] = std::uint16_t(t.baselines[i] - 20 + (poll + i) % 7);
  };
  chipsim::PtyPeer pty(target);
  std::printf("%s\n", pty.SlavePath().c_str());
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::size_t reported = 0;
  while (!g_stop && pty.Running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.Inspect([&] {
      for (; reported < target.Violations().size(); ++reported)
        std::fprintf(stderr, "%s\n", target.Violations()[reported].c_str());
    });
  }
  return 0;
}
