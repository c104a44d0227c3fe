// Arbitrary bytes from a touch target into the touch-frame parser, delivered the way the receive routing does
// (collected from index 0, the collection dropped when the parser drops it or a frame completes), every complete
// frame dispatched into the channel tables. Byte 0 of the input chooses whether the target runs and the channel
// count the tables start from. Checks that nothing reads or writes past a frame, the tables or the key mask.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/touch_link.h"

namespace {

// Every write lands in the 24 x 11 table or is refused by the caller's bounds.
class CheckedCells final : public TouchTableCells {
 public:
  void TouchInitChannelRow(int position, int number) override { Cell(position, number); }
  void TouchShowCurrent(int position, int value) override { Cell(position, value); }
  void TouchShowBaseline(int position, int value) override { Cell(position, value); }
  void TouchShowDiffer(int position, int value) override { Cell(position, value); }
  void TouchShowThreshold(int position, int value) override { Cell(position, value); }
  void TouchShowRefCurrent(int n, int value) override { Ref(n, value); }
  void TouchShowRefBaseline(int n, int value) override { Ref(n, value); }
  void TouchShowRefDiffer(int n, int value) override { Ref(n, value); }
  void TouchShowKeyStates(std::uint32_t low, std::uint32_t high) override {
    g_touchKeyMaskDrawn = std::uint64_t(high) << 32 | low;
  }

 private:
  // The dispatcher hands a position found among the channel numbers (or one past them): never beyond the
  // position store, never negative.
  static void Cell(int position, int) {
    if (position < 0 || position > int(kTouchMaxPositions)) std::abort();
  }
  // n is the channel count less one.
  static void Ref(int n, int) {
    if (n < -1 || n > 254) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  TouchResetRxFrame();
  g_touchSerialRunning = data[0] & 1;
  g_touchChannelCount = std::uint8_t(data[0] >> 1);
  g_touchChannelNumbers.fill(0);
  g_touchKeyMaskDrawn = 0;
  CheckedCells cells;
  std::array<std::uint8_t, 300> buffer{};
  std::uint32_t count = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (count >= buffer.size()) std::abort();  // a frame is at most 254 bytes: the parser must have ended it
    buffer[count++] = data[i];
    const int r = TouchParseRxByte(buffer.data(), count);
    if (r < 0 || r > 4) std::abort();
    if (r == 4) TouchHandleFrame(cells);
    if (r == 0 || r == 4) count = 0;
    // A frame of length 0 or 1 still carries one data byte.
    if (g_touchRxFrame.state == 3 && g_touchRxFrame.taken > std::max<int>(g_touchRxFrame.length, 1)) std::abort();
  }
  return 0;
}
