// Fuzzes the target link's reply receiver and reply checks with arbitrary target bytes. The fuzz build does not
// build the driver library, so the frame layer's source is compiled in here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "driver/target_frame.cpp"  // NOLINT(bugprone-suspicious-include)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The first bytes choose what the driver asked for; the rest is what the target sent.
  const std::uint32_t address = (static_cast<std::uint32_t>(data[0]) << 8) | data[1];
  const std::size_t count = data[2] + 1;
  const auto form = static_cast<tgt::DataForm>(data[3] % 3);
  data += 4;
  size -= 4;

  std::uint8_t buf[tgt::kReplyBufferSize];
  tgt::FrameReceiver rx(buf);
  for (std::size_t i = 0; i < size; ++i) {
    const auto st = rx.Feed(data[i]);
    if (st == tgt::FrameReceiver::Status::kMore) continue;
    if (st == tgt::FrameReceiver::Status::kTooManyStray || st == tgt::FrameReceiver::Status::kTooLong) break;
    const std::size_t n = rx.FrameSize();
    if (n > sizeof buf) std::abort();
    (void)tgt::ParseAck(buf, n);
    (void)tgt::ParseRunState(buf, n);
    (void)tgt::ParsePcReply(buf, n);
    for (std::uint8_t code : {tgt::kReplySfr, tgt::kReplyXData, tgt::kReplyCode}) {
      const std::uint8_t* d = tgt::ParseDataReply(buf, n, code, form, address, count);
      if (d != nullptr && (d < buf || d + count > buf + n)) std::abort();
    }
    rx.Reset();
  }
  const auto frame = tgt::BuildRequest(size != 0 ? data[0] : 0x01, data, size);
  if (frame.size() > tgt::kMaxPayload + 5) std::abort();
  return 0;
}
