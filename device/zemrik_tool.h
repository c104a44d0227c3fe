#pragma once
// The programming object of the USB programmer: opening handshake, target connection, erase, cache fill,
// program, verify, screen and run events. (The firmware-store commands live in their own file.)
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/zemrik_tool_base.h"

namespace zk {

// Most data bytes of one ID_WriteCache / ID_VerifyTgtFlash request: 64 - command - u32 offset - count byte.
inline constexpr std::size_t kCachePieceSize = 58;
// Width of the chip-name fields of ID_Connect.
inline constexpr std::size_t kConnectNameWidth = 16;

class ZEMRIKTool : public ZEMRIKToolBase {
 public:
  explicit ZEMRIKTool(std::shared_ptr<Interface> link) : ZEMRIKToolBase(std::move(link)) {}
  // Closes the link when the object holds one.
  ~ZEMRIKTool() override;

  // Opens the link and reads the version text; no text closes the link again and gives false.
  // An exception while reading the text leaves the link open.
  bool Open();
  std::string GetSerialNumber() const;
  std::string GetVersionText() const { return versionText; }
  // ID_Info selector 4: the text bytes; empty on a wrong echo or a zero length.
  Bytes QueryVersionText();

  // Chip code: family-id byte 0 << 24 | family-id byte 1 << 16 | model. Names over 16 bytes throw
  // CommandException 162 before anything is sent. Stores flash_size and the two erase-unit sizes.
  virtual bool Connect(std::uint32_t chipCode, std::string_view chipName, std::string_view internalName);
  bool Disconnect();
  // count erase units of the given mode from the byte address.
  bool EraseTargetFlash(std::uint8_t mode, std::uint32_t address, std::uint16_t count);
  // Up to 58 bytes at the cache offset; false when the programmer takes fewer bytes than sent.
  bool WriteCache(std::uint32_t offset, const std::uint8_t* data, std::size_t n);
  bool WriteCache(std::uint32_t offset, const Bytes& data) { return WriteCache(offset, data.data(), data.size()); }
  // Programs the first length bytes of the cache at address.
  bool WriteTargetFlash(std::uint32_t address, std::uint16_t length);
  // Up to 58 bytes; false when the target differs (status 12).
  bool VerifyTargetFlash(std::uint32_t address, const std::uint8_t* data, std::size_t n);
  bool VerifyTargetFlash(std::uint32_t address, const Bytes& data) {
    return VerifyTargetFlash(address, data.data(), data.size());
  }
  bool ClearScreen();
  bool ShowChecksum(std::uint32_t checksum);
  bool SetScreenState(std::uint8_t state);
  bool ShowProgress(std::uint8_t percent);
  // 1 start of programming, 2 end of programming.
  bool WriteEvent(std::uint8_t event);

  // The whole block into the cache from offset 0, in 58-byte pieces; stops at the first false.
  bool WriteCacheBlock(const Bytes& data);
  // The whole block against the target from address, in 58-byte pieces; stops at the first false.
  bool VerifyRange(std::uint32_t address, const Bytes& data);

  std::string versionText;
  std::uint32_t flash_size = 0;
  std::uint16_t unitSizeMode0 = 0;
  std::uint16_t unitSizeMode1 = 0;
};

// One closed programming object per programmer, in enumeration order.
std::vector<std::shared_ptr<ZEMRIKTool>> EnumerateZemrikTools();
// The first programmer, or null when none is plugged in. Enumerates anew on every call.
std::shared_ptr<ZEMRIKTool> FindFirstZemrikTool();

}  // namespace zk
