// The programmer command layer against a device whose replies are arbitrary bytes: every command either
// succeeds, says it failed or throws one of the device errors; nothing else happens (no crash, no read past
// a reply). Input: replies one after the other, each a length byte and that many bytes (at most 64).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_errors.h"
#include "device/zemrik_tool.h"
#include "device/zemrik_tool_upgrade_intf.h"

namespace {

class ReplayLink : public zk::Interface {
 public:
  ReplayLink(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Open() override { return open_ = true; }
  bool IsOpen() override { return open_; }
  void Close() override { open_ = false; }
  bool Write(zk::Bytes request) override { return open_ && request.size() <= 64; }
  zk::Bytes Read(int) override {
    if (!open_ || pos_ >= size_) return {};
    std::size_t n = data_[pos_++] % 65;
    if (n > size_ - pos_) n = size_ - pos_;
    zk::Bytes reply(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return reply;
  }
  bool Exhausted() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool open_ = false;
};

template <class Fn>
void Try(Fn&& fn) {
  try {
    fn();
  } catch (const zk::DeviceException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto link = std::make_shared<ReplayLink>(data, size);
  {
    zk::ZEMRIKTool tool(link);
    Try([&] { tool.Open(); });
    link->Open();
    const zk::Bytes piece(58, 0x5A);
    Try([&] { tool.QueryVersionText(); });
    Try([&] {
      std::string vendor;
      tool.GetVersionType(vendor);
    });
    Try([&] { tool.Connect(0x31300512u, "PX11B008S8", "PX11B"); });
    Try([&] { tool.ReadTargetVoltage(); });
    Try([&] { tool.IsTargetPowered(); });
    Try([&] { tool.EraseTargetFlash(0, 0, 1); });
    Try([&] { tool.WriteCache(0, piece); });
    Try([&] { tool.WriteTargetFlash(0, 58); });
    Try([&] { tool.VerifyTargetFlash(0, piece); });
    Try([&] { tool.ListFirmwareNames(0); });
    Try([&] {
      zk::FirmwareInfo info;
      tool.GetFirmwareInfo(info, "fw");
    });
    Try([&] { tool.SetWriteLimit(1, 2); });
    Try([&] { tool.WriteEvent(1); });
  }
  if (!link->Exhausted()) {
    zk::ZEMRIKToolUpgradeIntf upgrade(link);
    link->Open();
    Try([&] { upgrade.QueryVersionText(); });
    Try([&] { upgrade.QueryAltSerial(); });
    Try([&] { upgrade.ReadMemory(0x1000, 200); });
    Try([&] { upgrade.ErasePage(0x1000); });
  }
  return 0;
}
