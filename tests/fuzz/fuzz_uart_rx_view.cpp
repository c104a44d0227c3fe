// The serial assistant's receive view on arbitrary peer bytes and option changes: never crashes, stays within
// its bounds, and every byte is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/uart_rx_view.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring viewText, dataText;
  int total = 0;
  UartRxView view(viewText, dataText, total);
  RxDisplayOptions o;
  LocalTimeParts t{2026, 12, 9, 23, 59, 58, 900};
  std::size_t i = 0;
  // First bytes: the options; then each byte of data, with an option or clock change at every 0xFE marker.
  auto options = [&](std::uint8_t b) {
    o.hex = b & 1;
    o.packets = b & 2;
    o.autoClear = b & 4;
    o.bytesPerLine = (b >> 3) & 0x1F;
    o.packetGapMs = (b & 0x80) ? 1 : 50;
  };
  if (i < size) options(data[i++]);
  std::uint64_t fed = 0;
  for (; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      options(data[++i]);
      t.millis = (t.millis + data[i] * 7) % 1000;
      t.second = (t.second + data[i] % 3) % 60;
      if (data[i] == 0xFF) view.Empty();
      continue;
    }
    view.OnByte(data[i], 1, t, o);
    ++fed;
    if (view.ViewChars() > UartRxView::kMaxChars || dataText.size() > UartRxView::kMaxChars) std::abort();
    if (view.LineCount() > UartRxView::kMaxLines) std::abort();
    if (o.autoClear && view.LineCount() >= UartRxView::kAutoClearLines) std::abort();
    if (data[i] % 64 == 0) view.TakeUpdate();
  }
  if (view.BytesShown() != fed) std::abort();
  return 0;
}
