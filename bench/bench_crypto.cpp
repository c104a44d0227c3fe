// TEA and MD5 throughput; MD5 beside `openssl dgst -md5` on the same file (FLASHDESK_BENCH_MD5_FILE, else a
// 64 MiB file made here). Run on one core: bench/md5_vs_openssl.sh.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "device/md5.h"
#include "device/tea.h"

extern char** environ;

namespace {

// Works in place, so each iteration encrypts the output of the one before. Only the amount of data
// matters here, not its content.
void BM_TeaEncrypt(benchmark::State& state) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(state.range(0)), 0x5A);
  const TeaKey key = kToolTeaKey;
  for (auto _ : state) {
    TeaEncrypt(buf.data(), buf.size(), key);
    // Makes the compiler treat the buffer as read, so the writes to it can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TeaEncrypt)->Arg(256)->Arg(64 * 1024);

void BM_TeaDecrypt(benchmark::State& state) {
  // The start buffer is plain filler and not the output of an encryption; the decrypted bytes are
  // not checked.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(state.range(0)), 0x5A);
  const TeaKey key = kToolTeaKey;
  for (auto _ : state) {
    TeaDecrypt(buf.data(), buf.size(), key);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TeaDecrypt)->Arg(64 * 1024);

// The path is settled once, on the first call, so both MD5 benchmarks work on the same file. A
// file named by the environment variable is used as it is; otherwise 64 blocks of 1 MiB are
// written.
const std::string& Md5File() {
  static const std::string path = [] {
    if (const char* p = std::getenv("FLASHDESK_BENCH_MD5_FILE")) return std::string(p);
    std::string name = "/tmp/flashdesk-bench-md5-XXXXXX";
    // mkstemp replaces the X characters in name itself, so name holds the real path from here on.
    const int fd = mkstemp(name.data());
    // The fixed seed gives the same file content in every run, which keeps results comparable.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> block(1 << 20);
    for (int i = 0; i < 64; ++i) {
      for (auto& b : block) b = static_cast<std::uint8_t>(rng());
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    }
    close(fd);
    std::atexit([] { unlink(Md5File().c_str()); });
    return name;
  }();
  return path;
}

// Finds the length by seeking to the end. A file that can't be opened counts as 0 bytes, which
// makes the reported rate 0.
std::int64_t FileSize(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

void BM_Md5OfFile(benchmark::State& state) {
  const std::string& path = Md5File();
  for (auto _ : state) benchmark::DoNotOptimize(Md5OfFile(path));
  // The size is taken from the file and not assumed to be 64 MiB, because the file may come from
  // the environment or be cut short by a failed write.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FileSize(path));
}
BENCHMARK(BM_Md5OfFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference: the openssl tool on the same file, as a child process on the same core (wall time).
void BM_OpensslDgstMd5(benchmark::State& state) {
  const std::string& path = Md5File();
  // argv needs writable char pointers, so the words live in strings that must outlast the loop.
  std::string prog = "openssl", a1 = "dgst", a2 = "-md5", a3 = path;
  char* argv[] = {prog.data(), a1.data(), a2.data(), a3.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is redirected in the child only, so the digest doesn't mix with the benchmark's
  // own output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    // posix_spawnp looks the program up in PATH and returns an error number directly, with 0 for
    // success.
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("openssl not found");
      break;
    }
    int status = 0;
    // Waiting for the exit puts process start, digest and shutdown all inside the measured time,
    // and reaps the child.
    waitpid(pid, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FileSize(path));
}
BENCHMARK(BM_OpensslDgstMd5)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
