/*
 * Talks to a running target's touch firmware, one request and one reply at a time. Commands go
 * through Ask, which exchanges the bytes and checks the echo; the calling method then judges the
 * status byte and decodes the fields. Outputs are written only after the status has passed, so a
 * failed call keeps the caller's old values, apart from batches a longer read has already stored.
 */
#include "device/touch_debug.h"

#include <algorithm>

#include "device/device_errors.h"
#include "device/hid_api_usb.h"

namespace zk {

namespace {
constexpr std::uint8_t kStatusFailed = 1;
constexpr int kOutOfRangeCode = 11;
// Reply layout of the batched reads: byte 2 the count k, then k u16 values.
constexpr std::size_t kBatchCountAt = 2, kBatchValuesAt = 3;
// Channel numbers: byte 2 the count n, then n bytes (at most what is left of the 64-byte reply).
constexpr std::size_t kNumbersCountAt = 2, kNumbersAt = 3, kNumbersMax = 61;
}  // namespace

// A missing reply is passed on as nullopt, while a reply to another command throws
// DeviceException. Callers therefore have only the status left to judge.
std::optional<Bytes> TouchDebug::Ask(const Request& request, int timeoutMs, const char* name) {
  auto reply = Exchange(request, timeoutMs);
  if (reply) ExpectEcho(*reply, request.bytes()[0], name);
  return reply;
}

// Judges the status itself because 1 is an ordinary outcome here: StatusRuleB would throw on it,
// this returns false. Other nonzero values throw, the reverse of rule B.
bool TouchDebug::Connect(std::uint8_t& result) {
  auto reply = Ask(Request(ID_TD_Connect), 3000, "ID_TD_Connect");
  if (!reply) return false;
  const std::uint8_t status = ReplyU8(*reply, 1);
  if (status == kStatusFailed) return false;
  if (status != 0) throw CommandException(status);
  result = ReplyU8(*reply, 2);
  return true;
}

bool TouchDebug::Disconnect() {
  auto reply = Ask(Request(ID_TD_Disconnect), 1000, "ID_TD_Disconnect");
  return reply && StatusRuleB(*reply);
}

bool TouchDebug::GetState(std::uint8_t& state) {
  auto reply = Ask(Request(ID_TD_GetState), 1000, "ID_TD_GetState");
  if (!reply || !StatusRuleB(*reply)) return false;
  state = ReplyU8(*reply, 2);
  return true;
}

bool TouchDebug::GetChannelCount(std::uint8_t& count) {
  auto reply = Ask(Request(ID_TD_GetChannelCount), 500, "ID_TD_GetChannelCount");
  if (!reply || !StatusRuleB(*reply)) return false;
  count = ReplyU8(*reply, 2);
  return true;
}

bool TouchDebug::GetRefChData(std::uint16_t& first, std::uint16_t& second) {
  auto reply = Ask(Request(ID_TD_GetRefChData), 500, "ID_TD_GetRefChData");
  if (!reply || !StatusRuleB(*reply)) return false;
  first = ReplyU16(*reply, 2);
  second = ReplyU16(*reply, 4);
  return true;
}

bool TouchDebug::GetKeysFlagSN(std::uint64_t& flags) {
  auto reply = Ask(Request(ID_TD_GetKeysFlagSN), 500, "ID_TD_GetKeysFlagSN");
  if (!reply || !StatusRuleB(*reply)) return false;
  // Positions 0 to 31 come from bytes 2-5, positions 32 to 63 from bytes 6-9, so 0x01 in byte 6
  // sets bit 32. The high word is widened first, since shifting a 32-bit value by 32 is undefined.
  flags = std::uint64_t(ReplyU32(*reply, 2)) | std::uint64_t(ReplyU32(*reply, 6)) << 32;
  return true;
}

// Walks the channels in slices of start and size: a count of 70 asks for (0, 30), (30, 30) and
// (60, 10).
bool TouchDebug::BatchedRead(std::uint8_t command, const char* name, std::uint16_t* values, std::uint8_t count) {
  for (std::size_t s = 0; s < count;) {
    const std::size_t n = std::min(kTouchBatchChannels, count - s);
    auto reply = Ask(Request(command).U8(std::uint8_t(s)).U8(std::uint8_t(n)), 500, name);
    if (!reply || reply->empty()) return false;
    const std::uint8_t status = ReplyU8(*reply, 1);
    if (status == kStatusFailed || status == kTouchTimeoutStatus) throw CommandException(status);
    if (status != 0) return false;
    // Capped at the size asked for, so a larger count in the reply cannot write past the slice.
    // With a smaller one, the remaining entries keep what the caller had there.
    const std::size_t k = std::min<std::size_t>(ReplyU8(*reply, kBatchCountAt), n);
    for (std::size_t i = 0; i < k; ++i) values[s + i] = ReplyU16(*reply, kBatchValuesAt + 2 * i);
    s += n;  // the batch asked for, also when fewer values came
  }
  return true;
}

bool TouchDebug::GetBaselineData(std::uint16_t* values, std::uint8_t count) {
  return BatchedRead(ID_TD_GetBaselineData, "ID_TD_GetBaselineData", values, count);
}

bool TouchDebug::GetRawData(std::uint16_t* values, std::uint8_t count) {
  return BatchedRead(ID_TD_GetRawData, "ID_TD_GetRawData", values, count);
}

bool TouchDebug::GetThresholdData(std::uint16_t* values, std::uint8_t count) {
  return BatchedRead(ID_TD_GetThresholdData, "ID_TD_GetThresholdData", values, count);
}

bool TouchDebug::SetThresholdData(const std::vector<std::uint16_t>& values) {
  // Thirty values make 1 + 1 + 1 + 60 = 63 bytes, which still fit one 64-byte request.
  if (values.size() > kTouchBatchChannels) throw CommandException(kOutOfRangeCode);
  Request request(ID_TD_SetThresholdData);
  request.U8(0).U8(std::uint8_t(values.size()));
  for (std::uint16_t v : values) request.U16(v);
  auto reply = Ask(request, 1000, "ID_TD_SetThresholdData");
  return reply && StatusRuleB(*reply);
}

bool TouchDebug::GetChannelNumber(std::uint8_t count, std::vector<std::uint8_t>& numbers) {
  auto reply = Ask(Request(ID_TD_GetChannelNumber).U8(count), 1000, "ID_TD_GetChannelNumber");
  if (!reply || !StatusRuleB(*reply)) return false;
  // The vector is never resized, so the caller must size it first: a reply count of 20 with 16
  // entries copies 16.
  const std::size_t n = std::min({std::size_t(ReplyU8(*reply, kNumbersCountAt)), numbers.size(), kNumbersMax});
  const Bytes got = ReplyBytes(*reply, kNumbersAt, n);
  std::copy(got.begin(), got.end(), numbers.begin());
  return true;
}

std::vector<std::shared_ptr<TouchDebug>> EnumerateTouchDebugs() { return EnumerateProgrammersAs<TouchDebug>(); }

std::shared_ptr<TouchDebug> FindFirstTouchDebug() { return FindFirstProgrammerAs<TouchDebug>(); }

}  // namespace zk
