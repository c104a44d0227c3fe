// Loopback FTP download of 8 MiB into memory (tests/ftp/ftp_server.py on pyftpdlib).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "device/ftp_download.h"
#include "ftp_test_server.h"

namespace {

constexpr std::size_t kSize = 8 * 1024 * 1024;

// Keeps the served folder and the server together. The image is written before the server starts,
// and the server is stopped before its folder is removed.
struct Server {
  std::filesystem::path folder;
  std::unique_ptr<FtpTestServer> ftp;
  Server() {
    folder = std::filesystem::temp_directory_path() / ("flashdesk-bench-ftp-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "root");
    std::vector<char> data(kSize);
    // The shifted term adds 1 per 4096 bytes, so the pattern doesn't simply repeat every 256
    // bytes: byte 0 is 0 and byte 4096 is 1.
    for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
    std::ofstream(folder / "root" / "image.bin", std::ios::binary).write(data.data(), kSize);
    ftp = std::make_unique<FtpTestServer>((folder / "root").string(), "bench", "bench-pass");
  }
  ~Server() {
    ftp.reset();
    // With an error code remove_all reports a failure instead of throwing, and an exception
    // leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

void BM_FtpDownload8MiB(benchmark::State& state) {
  // The library may call this function several times to settle the iteration count; the static
  // server is started once and shared by them.
  static Server server;
  if (server.ftp->port() == 0) {
    state.SkipWithError("FTP test server did not start");
    return;
  }
  FtpOptions options;
  options.port = server.ftp->port();
  options.requireTls = false;
  for (auto _ : state) {
    const std::vector<std::uint8_t> bytes =
        FtpReadToMemory("127.0.0.1", "bench", "bench-pass", {}, "/image.bin", options);
    // Only the size is checked, not the content.
    if (bytes.size() != kSize) {
      state.SkipWithError("download failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_FtpDownload8MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
