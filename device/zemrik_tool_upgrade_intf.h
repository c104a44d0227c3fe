#pragma once
// The programmer's firmware-update command set over its HID link: identity and version, the mode (its
// application or the upgrade mode that accepts reads, writes and page erases of its own flash), and the
// memory commands in pieces that fit one report. The caller opens `link` itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/zemrik_tool_base.h"

namespace zk {

enum UpgradeCommandId : std::uint8_t {
  ID_UPGRADE_GET_MODE = 0xE0,
  ID_UPGRADE_RD_MEM = 0xE1,
  ID_UPGRADE_WR_MEM = 0xE2,
  ID_UPGRADE_ERASE = 0xE3,
  ID_UPGRADE_SET_MODE = 0xE4,
};

// Modes the mode commands report and set.
inline constexpr std::uint8_t kModeUpgrade = 1;
inline constexpr std::uint8_t kModeApplication = 2;

// Most bytes of one memory piece: a read reply after echo, status and u16 count; a write request after the
// command byte, the zero byte, the u32 address and the u16 length.
inline constexpr std::size_t kUpgradeReadPiece = 60;
inline constexpr std::size_t kUpgradeWritePiece = 56;

class ZEMRIKToolUpgradeIntf : public ZEMRIKToolBase {
 public:
  explicit ZEMRIKToolUpgradeIntf(std::shared_ptr<Interface> link) : ZEMRIKToolBase(std::move(link)) {}
  // Closes the link when the object holds one.
  ~ZEMRIKToolUpgradeIntf() override;

  std::string GetSerialNumber() const;
  // ID_Info selector 4 / 7 as text; empty on a wrong echo, a zero length or no reply.
  std::string QueryVersionText();
  std::string QueryAltSerial();
  // 1 or 2 as reported; any other value, a wrong echo or no reply gives 0.
  std::uint8_t GetMode();
  // Sends the mode and reads nothing; the programmer then leaves the bus. Write failures are dropped.
  void SetMode(std::uint8_t mode);
  // Up to 60 bytes (more throws std::invalid_argument, nothing sent); the bytes the reply counts, at most 60.
  Bytes ReadMemoryPiece(std::uint32_t address, std::uint16_t length);
  // Up to 56 bytes (more throws std::invalid_argument, nothing sent).
  bool WriteMemoryPiece(std::uint32_t address, const std::uint8_t* data, std::size_t n);
  // Erases the one page at address.
  bool ErasePage(std::uint32_t address);

  // length bytes in 60-byte pieces; an empty piece empties the whole result. Never longer than length.
  Bytes ReadMemory(std::uint32_t address, std::uint32_t length);
  // 56-byte pieces at address + 56k; the first false ends it with false.
  bool WriteMemory(std::uint32_t address, const Bytes& data);

 private:
  std::string InfoText(std::uint8_t selector);
};

// One closed command object per programmer, in enumeration order.
std::vector<std::shared_ptr<ZEMRIKToolUpgradeIntf>> EnumerateUpgradeIntfs();
// The first, or null when no programmer is plugged in.
std::shared_ptr<ZEMRIKToolUpgradeIntf> FindFirstUpgradeIntf();
// The first whose serial number equals serial byte for byte, or null.
std::shared_ptr<ZEMRIKToolUpgradeIntf> FindUpgradeIntfBySerial(const std::string& serial);

}  // namespace zk
