#pragma once
// The programmer's HID link over hidapi. Reports are 64 bytes each way; output reports carry report id 0 in
// clear before 64 TEA-enciphered bytes (little-endian TEA, see hid_tea.h); input reports are 64 enciphered
// bytes with no report id.
#include <memory>
#include <vector>

#include "device/hid_interface.h"
#include "device/hid_raw_device.h"
#include "device/hid_tea.h"

struct hid_device_;

namespace zk {

inline constexpr std::uint16_t kProgrammerVendorId = kZemrikVendorId;
inline constexpr std::uint16_t kProgrammerProductId = 0x0125;
inline constexpr int kHidReportSize = 64;
inline constexpr std::uint8_t kHidReportId = 0x00;

class HidApiUSB : public Interface {
 public:
  // One closed link per programmer that hidapi lists with all three strings present, in hidapi's order.
  static std::vector<std::shared_ptr<Interface>> Enumerate();

  ~HidApiUSB() override;
  HidApiUSB(const HidApiUSB&) = delete;
  HidApiUSB& operator=(const HidApiUSB&) = delete;

  // True when the link is open afterwards; an open link is kept as it is.
  bool Open() override;
  bool IsOpen() override;
  void Close() override;
  // Throws std::length_error for more than 64 bytes (nothing sent), DeviceException when hidapi fails or
  // takes fewer bytes than the report. Input reports already queued are dropped first, so that a reply
  // that came too late for an earlier request is never taken for this one's.
  bool Write(Bytes request) override;
  // Up to three waits of timeoutMs; then ReadTimeoutException. The request is never sent again.
  Bytes Read(int timeoutMs) override;

 private:
  explicit HidApiUSB(const HidTeaKey& key) : key(key) {}
  void DrainInput();
  [[noreturn]] void ThrowHidError();

  hid_device_* device = nullptr;
  int reportSize = kHidReportSize;
  HidTeaKey key;
};

// One command object of the given kind per programmer link, none opened, in enumeration order; and the first.
template <class Tool>
std::vector<std::shared_ptr<Tool>> EnumerateProgrammersAs() {
  std::vector<std::shared_ptr<Tool>> tools;
  for (auto& link : HidApiUSB::Enumerate()) tools.push_back(std::make_shared<Tool>(std::move(link)));
  return tools;
}
template <class Tool>
std::shared_ptr<Tool> FindFirstProgrammerAs() {
  auto tools = EnumerateProgrammersAs<Tool>();
  return tools.empty() ? nullptr : tools.front();
}

}  // namespace zk
