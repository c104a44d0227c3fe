#pragma once
// The programmer as a bridge to a running target's touch firmware: channel count and numbers, per-channel
// thresholds, baselines and raw counts, key flags, the reference channel, threshold writes. The caller opens
// the link itself (link->IsOpen, link->Open); the object never closes it.
//
// Per-channel values are u16 arrays indexed by channel position (0 onward) that the caller sizes to the channel
// count; they travel in batches of at most kTouchBatchChannels. Wire integers are little-endian.
// While the link is closed every command returns false and leaves its outputs untouched.
#include <cstdint>
#include <memory>
#include <vector>

#include "device/zemrik_tool_base.h"

namespace zk {

enum TouchCommandId : std::uint8_t {
  ID_TD_Connect = 0x50,
  ID_TD_Disconnect = 0x51,
  ID_TD_GetState = 0x52,
  ID_TD_GetChannelCount = 0x53,
  ID_TD_GetRefChData = 0x54,
  ID_TD_GetKeysFlagSN = 0x55,
  ID_TD_GetBaselineData = 0x56,
  ID_TD_GetRawData = 0x57,
  ID_TD_GetThresholdData = 0x58,
  ID_TD_SetThresholdData = 0x59,
  ID_TD_GetChannelNumber = 0x5A,
};

// 30 u16 values after the command byte, the status and a count byte fill a 64-byte reply.
inline constexpr std::size_t kTouchBatchChannels = 30;
// Status of a batched read whose target did not answer in time (the poll tries again).
inline constexpr int kTouchTimeoutStatus = 24;

class TouchDebug : public ZEMRIKToolBase {
 public:
  explicit TouchDebug(std::shared_ptr<Interface> link) : ZEMRIKToolBase(std::move(link)) {}
  // Lets go of the link without closing it.
  ~TouchDebug() override = default;

  // Status 1 gives false (the target did not connect); another nonzero status throws CommandException.
  bool Connect(std::uint8_t& result);
  bool Disconnect();
  bool GetState(std::uint8_t& state);
  bool GetChannelCount(std::uint8_t& count);
  // first: the reference baseline, second: the reference current (as the panel reads them).
  bool GetRefChData(std::uint16_t& first, std::uint16_t& second);
  // Bit i: the key of position i is touched.
  bool GetKeysFlagSN(std::uint64_t& flags);
  // Batched reads of count channels into values[0..count-1] (values must hold count entries). Status 1 and 24
  // throw CommandException; any other nonzero status or an empty reply gives false, keeping the batches stored.
  bool GetBaselineData(std::uint16_t* values, std::uint8_t count);
  bool GetRawData(std::uint16_t* values, std::uint8_t count);
  bool GetThresholdData(std::uint16_t* values, std::uint8_t count);
  // The thresholds of channels 0..n-1 in one request; more than 30 throw CommandException 11 before sending.
  bool SetThresholdData(const std::vector<std::uint16_t>& values);
  // Replaces the first min(n, numbers.size(), 61) entries of numbers with the reply's channel numbers.
  bool GetChannelNumber(std::uint8_t count, std::vector<std::uint8_t>& numbers);

 private:
  bool BatchedRead(std::uint8_t command, const char* name, std::uint16_t* values, std::uint8_t count);
  // Exchange and echo test; nullopt while the link is closed.
  std::optional<Bytes> Ask(const Request& request, int timeoutMs, const char* name);
};

// One link per programmer, none opened.
std::vector<std::shared_ptr<TouchDebug>> EnumerateTouchDebugs();
// The first programmer, or null when none is plugged in. Enumerates anew on every call.
std::shared_ptr<TouchDebug> FindFirstTouchDebug();

}  // namespace zk
