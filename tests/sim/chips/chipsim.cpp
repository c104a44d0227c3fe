// chipsim: runs one simulated chip on a new pseudo-terminal and prints the terminal's path, so that a COM
// port of the program can be mapped to it (a line "COM7=<path>" in $FLASHDESK_HOME/com_ports.map).
//
//   chipsim [--family 000|100|200|300|400|500|800] [--model HEX] [--flash BYTES] [--box] [--key 2748|2749]
//           [--pattern]
//
// --family 800 runs the USB-serial downloader with its chip; --box the programmer box on its serial link;
// --key a header-0xFF chip; --pattern fills the flash with a pattern (to read back). Stops on Ctrl+C.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/pty_peer.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage() {
  std::fprintf(stderr,
               "usage: chipsim [--family 000|100|200|300|400|500|800] [--model HEX] [--flash BYTES] [--box]\n"
               "               [--key 2748|2749] [--pattern]\n");
}

}  // namespace

int main(int argc, char** argv) {
  unsigned family = 0x100, model = 0x1234, flash = 0, key = 0;
  bool box = false, pattern = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--family") family = static_cast<unsigned>(std::strtoul(value(), nullptr, 16));
    else if (a == "--model") model = static_cast<unsigned>(std::strtoul(value(), nullptr, 16));
    else if (a == "--flash") flash = static_cast<unsigned>(std::strtoul(value(), nullptr, 10));
    else if (a == "--key") key = static_cast<unsigned>(std::strtoul(value(), nullptr, 16));
    else if (a == "--box") box = true;
    else if (a == "--pattern") pattern = true;
    else {
      Usage();
      return 2;
    }
  }

  std::unique_ptr<chipsim::Peer> peer;
  chipsim::Bytes* memory = nullptr;
  if (family == 0x800) {
    chipsim::DownloaderConfig cfg;
    cfg.model = static_cast<std::uint16_t>(model == 0x1234 ? 0x4A01 : model);
    auto d = std::make_unique<chipsim::Downloader800>(cfg);
    memory = &d->flash;
    peer = std::move(d);
  } else {
    chipsim::ChipConfig cfg;
    cfg.family = static_cast<std::uint16_t>(key ? 0x700 : family);
    cfg.key = static_cast<std::uint16_t>(key);
    cfg.model = static_cast<std::uint16_t>(model);
    cfg.flashSize = flash ? flash : (key ? 32768u : 8192u);
    if (key) cfg.syncBauds = {1200, 9600};
    if (box) {
      auto b = std::make_unique<chipsim::ProgrammerBox>(cfg);
      memory = &b->flash;
      peer = std::move(b);
    } else {
      auto c = std::make_unique<chipsim::BootloaderChip>(cfg);
      memory = &c->flash;
      peer = std::move(c);
    }
  }
  if (pattern && memory) {
    const std::size_t from = family == 0x800 ? 0x1000 : 0;
    for (std::size_t i = from; i < memory->size(); ++i) (*memory)[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  chipsim::PtyPeer pty(*peer);
  std::printf("%s\n", pty.SlavePath().c_str());
  std::fflush(stdout);
  std::size_t reported = 0;
  while (!g_stop) {
    usleep(100000);
    pty.Inspect([&] {
      const auto& v = peer->Violations();
      for (; reported < v.size(); ++reported) std::fprintf(stderr, "chipsim: %s\n", v[reported].c_str());
    });
  }
  pty.Stop();
  return 0;
}
