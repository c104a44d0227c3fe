// The COM road of the programmer firmware update with a 64 KB image (mass erase, write in 128-byte pieces,
// read back) through the simulated ROM bootloader on a pseudo-terminal at its 115200 baud, beside the time the
// protocol itself takes: the same exchanges made by a bare stop-and-wait client (plain reads and writes on
// the terminal, nothing else) against the same simulator. Both include the wire time the simulator imposes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "platform/tty_line.h"
#include "engine/programmer_update.h"
#include "res/string_ids.h"
#include "tests/sim/bootloader/sim_rom_bootloader.h"
#include "tests/support/answerer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
// 64 KB in pieces of 128 bytes makes 512 pieces with no rest. The bare client copies a full piece
// each time, so the image size must stay a multiple of kPiece, and kPiece - 1 must fit the one
// length byte.
constexpr std::size_t kImage = 64 * 1024;
constexpr std::size_t kPiece = 128;
constexpr std::uint32_t kBase = 0x08000000;
constexpr int kPort = 5;

Bytes Image() {
  Bytes v(kImage);
  // 17 * 256 is a multiple of 256, so i * 17 alone would repeat every 256 bytes. The second term
  // adds 1 per 512 bytes: byte 0 is 0 and byte 512 is 1.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 17 + (i >> 9));
  return v;
}

class NullView : public FirmwareUpdateView {
 public:
  void Begin() override {}
  void End() override {}
  // Each status overwrites the one before, so after the update this holds the final one, which the
  // benchmark compares with the success text.
  void SetStatus(unsigned id) override { last = id; }
  void SetProgress(int) override {}
  void Message(const std::wstring&) override {}
  void ClearToolQuery() override {}
  unsigned last = 0;
};

// Stop-and-wait over the bare terminal.
class BareClient {
 public:
  explicit BareClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    platform::ConfigureTtyLine(fd_, {.baud = 115200, .parity = 'E'});
  }
  ~BareClient() { ::close(fd_); }
  void Send(const Bytes& b) { [[maybe_unused]] ssize_t n = ::write(fd_, b.data(), b.size()); }
  // Collects up to n bytes over as many reads as it takes. The result is shorter when the line
  // stays silent for 2 s or a read fails. The 2 s start again with each poll, so they limit a
  // silence and not the whole reply.
  Bytes Take(std::size_t n) {
    Bytes out;
    std::uint8_t buf[512];
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      // Asks for no more than is still missing, so bytes of the next reply stay in the terminal
      // for the next Take.
      const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (r <= 0) break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // A timeout gives an empty vector, which differs from the one 0x79 byte and so counts as a
  // refusal.
  bool Ack() { return Take(1) == Bytes{0x79}; }
  bool Command(std::uint8_t c) {
    // A command goes out with its complement as the check byte: 0x31 is sent as 31 CE.
    Send({c, std::uint8_t(~c)});
    return Ack();
  }
  // Sends the address high byte first, then the XOR of its four bytes: 0x08000080 goes out as 08
  // 00 00 80 88.
  bool Address(std::uint32_t a) {
    Bytes b{std::uint8_t(a >> 24), std::uint8_t(a >> 16), std::uint8_t(a >> 8), std::uint8_t(a)};
    b.push_back(b[0] ^ b[1] ^ b[2] ^ b[3]);
    Send(b);
    return Ack();
  }
  // Runs the whole exchange in protocol order: sync byte, the two queries, erase, write, read
  // back. The next request is sent only after the reply to the last one, and the first missing
  // acknowledgement ends the run with false.
  bool Run(const Bytes& image) {
    Send({0x7F});
    if (!Ack()) return false;
    if (!Command(0x00)) return false;
    const Bytes n = Take(2);
    // The two bytes just read are a count N and the version. N command codes and the
    // acknowledgement are still to come, so N = 11 leaves 12 bytes.
    Take(std::size_t(n[0]) + 1);
    if (!Command(0x02)) return false;
    // Here the count is one less than the number of id bytes, and an acknowledgement follows: a
    // count of 1 means 2 id bytes and 1 more, 3 in all.
    Take(Take(1)[0] + 2u);
    if (!Command(0x44)) return false;
    Send({0xFF, 0xFF, 0x00});
    if (!Ack()) return false;
    for (std::size_t at = 0; at < image.size(); at += kPiece) {
      if (!Command(0x31) || !Address(kBase + std::uint32_t(at))) return false;
      Bytes frame(kPiece + 2);
      // The length goes out as the count minus one, so 128 bytes are announced as 0x7F.
      frame[0] = std::uint8_t(kPiece - 1);
      std::copy_n(image.begin() + std::ptrdiff_t(at), kPiece, frame.begin() + 1);
      std::uint8_t x = 0;
      // The bound includes kPiece because the checksum covers the length byte and the 128 data
      // bytes, indexes 0 to 128. It is stored at index 129.
      for (std::size_t i = 0; i <= kPiece; ++i) x ^= frame[i];
      frame[kPiece + 1] = x;
      Send(frame);
      if (!Ack()) return false;
    }
    for (std::size_t at = 0; at < image.size(); at += kPiece) {
      if (!Command(0x11) || !Address(kBase + std::uint32_t(at))) return false;
      // Asks for 128 bytes as 7F 80. The inner cast brings the complement back to a byte, since ~
      // works on int.
      Send({std::uint8_t(kPiece - 1), std::uint8_t(~std::uint8_t(kPiece - 1))});
      // The data read back are counted but not compared with the image.
      if (!Ack() || Take(kPiece).size() != kPiece) return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_ComRoad64K(benchmark::State& state) {
  const Bytes image = Image();
  double bare = 0, road = 0;
  for (auto _ : state) {
    test::TempHome home;
    {
      // The bare run has a simulator of its own in this inner scope, so it is gone before the
      // measured run starts a new one.
      sim::SimRomBootloader boot;
      BareClient client(boot.SlavePath());
      const auto t0 = Clock::now();
      if (!client.Run(image)) state.SkipWithError("bare client failed");
      bare = Seconds(t0, Clock::now());
    }
    sim::SimRomBootloader boot;
    // The temporary stream is closed at the end of the statement, so the port map is complete on
    // disk before the update starts. The image file below relies on the same.
    std::ofstream(home.path() + "/com_ports.map") << "COM" << kPort << "=" << boot.SlavePath() << "\n";
    const std::string file = home.path() + "/fw.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    FirmwareUpdateJob job;
    job.portNumber = kPort;
    job.localImage = file;
    NullView view;
    const auto t0 = Clock::now();
    UpdateOverComPort(job, view);
    road = Seconds(t0, Clock::now());
    state.SetIterationTime(road);
    if (view.last != kTextFwSuccess) state.SkipWithError("update failed");
  }
  state.counters["bare_s"] = bare;
  state.counters["road_s"] = road;
  // Extra time in percent of the bare time: 10 s bare and 11 s on the road give 10.
  state.counters["beyond_pct"] = bare > 0 ? (road - bare) * 100.0 / bare : 0;
}
// One iteration, as both runs wait out the wire time of the image in each direction. The counters
// hold the values of the last iteration.
BENCHMARK(BM_ComRoad64K)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
