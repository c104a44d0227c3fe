#pragma once
// The programming object of the USB programmer: opening handshake, target connection, erase, cache fill,
// program, verify, screen and run events. (The firmware-store commands live in their own file.)
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/progress.h"
#include "device/zemrik_tool_base.h"
#include "device/zemrik_tool_fw_store.h"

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

  // --- firmware store (zemrik_tool_fw_store.cpp) ---
  // Names from reply byte 2 to its end, each ended by a zero byte; an empty name ends the list.
  std::vector<std::string> ListFirmwareNames(std::uint16_t startIndex);
  // True with the record filled (name and the four values).
  bool GetFirmwareInfo(FirmwareInfo& info, const std::string& name);
  // Name 1 to 32 bytes, chip name 0 to 16 bytes, else CommandException 162 before anything is sent.
  bool CreateFirmware(const std::string& name, std::uint32_t fileId, std::uint32_t chipCode,
                      std::uint32_t verifyCode, const std::string& chipName);
  bool DeleteFirmware(const std::string& name);
  // The first length bytes of the cache into the stored image at offset.
  bool SyncCacheToFirmware(const std::string& name, std::uint32_t offset, std::uint32_t length);
  bool SetActiveFirmware(const std::string& name);
  // key: exactly 16 bytes. Never logged.
  bool SetFirmwareKey(const std::string& name, const Bytes& key);
  bool SetFirmwareUserCode(const std::string& name, std::uint32_t userCode);
  bool SetFirmwareAddTime(const std::string& name, std::uint32_t addTime);
  bool SetFirmwareTargetName(const std::string& name, const std::string& targetInternalName);
  bool SetWriteLimit(std::uint32_t fileId, std::uint32_t maximum);
  bool GetWriteLimit(WriteLimitInfo& info, std::uint32_t fileId);
  bool IncrementWriteCount(std::uint32_t fileId);

  // Every stored image. Ends also when the programmer ignores the start index.
  std::vector<FirmwareInfo> ListFirmware();
  // Create, then 512-byte chunks (cache fill + sync), then user code and add time. A failure after the
  // create (false or an exception) deletes the image again, best effort, before it is reported.
  bool UploadFirmware(const std::string& name, std::uint32_t fileId, std::uint32_t chipCode,
                      std::uint32_t verifyCode, const std::string& chipName, std::uint32_t userCode,
                      std::uint32_t addTime, const Bytes& image, const ProgressCallback& progress);

  std::string versionText;
  std::uint32_t flash_size = 0;
  std::uint16_t unitSizeMode0 = 0;
  std::uint16_t unitSizeMode1 = 0;

 private:
  // Exchange, echo test, rule B; false while the link is closed.
  bool RuleBCommand(const Request& request, int timeoutMs, const char* name);
};

// One closed programming object per programmer, in enumeration order.
std::vector<std::shared_ptr<ZEMRIKTool>> EnumerateZemrikTools();
// The first programmer, or null when none is plugged in. Enumerates anew on every call.
std::shared_ptr<ZEMRIKTool> FindFirstZemrikTool();

}  // namespace zk
