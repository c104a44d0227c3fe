// ReadIntelHexFile over a 128 KB image in 16-byte records (about 360 KB of text), with the peak of the
// heap memory taken during a read.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>

#include "engine/intel_hex.h"

namespace {

// Bytes now allocated and their highest level. Both are atomic because any thread may allocate,
// and are constant-initialized, so allocations made during static initialization are counted
// properly.
std::atomic<long long> g_live{0}, g_peak{0};

void Count(long long delta) {
  // fetch_add returns the value before the addition, so delta is added again to get the new level.
  const long long now = g_live.fetch_add(delta) + delta;
  long long peak = g_peak.load();
  // A failed exchange reloads peak with the stored value. The loop ends once that value is at
  // least now, so a higher peak set by another thread is never lowered.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Writes records of 16 bytes, so the size should be a multiple of 16. It must not exceed 128 KB,
// as only the upper address halves 0 and 1 are provided.
std::string MakeHexText(std::size_t imageSize) {
  std::string text;
  char line[64];
  for (std::size_t at = 0; at < imageSize; at += 16) {
    // A data record carries 16 address bits, so each 64 KB starts with a record giving the upper
    // half. For the second one the bytes add up to 7, hence the checksum F9.
    if (at % 0x10000 == 0) text += (at == 0 ? ":020000040000FA\r\n" : ":020000040001F9\r\n");
    // The checksum covers the count, both address bytes and the data; the record type 00 adds
    // nothing.
    unsigned sum = 16 + ((at >> 8) & 0xFF) + (at & 0xFF);
    int n = std::snprintf(line, sizeof line, ":10%04X00", static_cast<unsigned>(at & 0xFFFF));
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned b = (at * 7 + i * 13) & 0xFF;
      sum += b;
      n += std::snprintf(line + n, sizeof line - n, "%02X", b);
    }
    // The checksum brings the low byte of the sum to zero. The first record adds up to 0x628, so
    // it ends in D8. The outer mask turns 0x100 into 00.
    std::snprintf(line + n, sizeof line - n, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  }
  text += ":00000001FF\r\n";
  return text;
}

void BM_ReadIntelHexFile128K(benchmark::State& state) {
  const std::string text = MakeHexText(128 * 1024);
  const std::string path = "/tmp/bench_intel_hex_" + std::to_string(::getpid()) + ".hex";
  {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  long long peak = 0;
  for (auto _ : state) {
    // Brings the peak down to the present level, so that each iteration measures its own read.
    // Subtracting base leaves out what was already allocated, such as the text.
    g_peak = g_live.load();
    const long long base = g_live.load();
    auto image = ReadIntelHexFile(path);
    benchmark::DoNotOptimize(image.data());
    peak = std::max(peak, g_peak.load() - base);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  // Near 0 means the read held about one copy of the text and the image at its peak; more is extra
  // memory.
  state.counters["over_text_plus_image"] = static_cast<double>(peak - static_cast<long long>(text.size()) -
                                                               128 * 1024);
}
BENCHMARK(BM_ReadIntelHexFile128K)->Unit(benchmark::kMicrosecond);

}  // namespace

// Heap accounting for the peak counter.
void* operator new(std::size_t n) {
  // A 16-byte header in front of the block keeps its size for the delete. The pointer handed out
  // thus keeps a 16-byte alignment given by malloc. The default array form calls this one and is
  // counted too.
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  Count(static_cast<long long>(n));
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // Must step back by the same 16 bytes as operator new added, to reach the stored size and the
  // pointer malloc gave.
  char* base = static_cast<char*>(p) - 16;
  Count(-static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
// The size passed in is ignored, as the header already holds it.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

BENCHMARK_MAIN();
