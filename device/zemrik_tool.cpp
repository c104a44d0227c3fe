/*
 * Programs a target chip through the programmer in steps that the caller puts in order: open,
 * connect, erase, fill the cache, write, verify. WriteTargetFlash carries no data of its own, so
 * the cache must be filled before it. Commands that need only a status go through PlainCommand;
 * those with reply fields or a special status do their own exchange and decoding. Connect leaves
 * the flash and erase-unit sizes in the object for later steps.
 */
#include "device/zemrik_tool.h"

#include <algorithm>

#include "device/device_errors.h"
#include "device/hid_api_usb.h"

namespace zk {

namespace {
constexpr std::uint8_t kInfoVersionText = 4;
constexpr int kNameTooLongCode = 162;
// ID_ScreenStatus sub-commands (4, the screen mode, is in the base).
constexpr std::uint8_t kScreenClear = 0, kScreenChecksum = 1, kScreenState = 2, kScreenProgress = 3;
}  // namespace

// Closes the Interface itself, not just this reference, so another object sharing the link finds
// it closed too.
ZEMRIKTool::~ZEMRIKTool() {
  if (link) link->Close();
}

bool ZEMRIKTool::Open() {
  if (!link || !link->Open()) return false;
  // The version text doubles as the handshake: a device that opens but gives no text is not
  // accepted as a programmer.
  const Bytes text = QueryVersionText();
  if (text.empty()) {
    link->Close();
    return false;
  }
  versionText.assign(text.begin(), text.end());
  return true;
}

std::string ZEMRIKTool::GetSerialNumber() const { return link ? link->serialNumber : std::string(); }

// Byte 1 of this reply is the text length, not a status, so no status rule applies. A wrong echo
// gives empty bytes instead of an exception, which lets Open close the link and return false.
Bytes ZEMRIKTool::QueryVersionText() {
  auto reply = Exchange(Request(ID_Info).U8(kInfoVersionText), 100);
  if (!reply || !EchoIs(*reply, ID_Info)) return Bytes();
  return ReplyBytes(*reply, 2, ReplyU8(*reply, 1));
}

bool ZEMRIKTool::Connect(std::uint32_t chipCode, std::string_view chipName, std::string_view internalName) {
  // Checked up front because Padded would silently cut a longer name to the field width.
  if (chipName.size() > kConnectNameWidth || internalName.size() > kConnectNameWidth) {
    throw CommandException(kNameTooLongCode);
  }
  Request request(ID_Connect);
  request.U32(chipCode).Padded(chipName, kConnectNameWidth).Padded(internalName, kConnectNameWidth);
  auto reply = Exchange(request, 5000);
  if (!reply) return false;
  ExpectEcho(*reply, ID_Connect, "ID_Connect");
  // Runs before the fields are stored, so a refused connect throws and leaves the previous sizes
  // in place.
  StatusRuleA(*reply);
  flash_size = ReplyU32(*reply, 4);
  unitSizeMode0 = ReplyU16(*reply, 8);
  unitSizeMode1 = ReplyU16(*reply, 10);
  return true;
}

bool ZEMRIKTool::Disconnect() {
  return PlainCommand(Request(ID_Disconnect), 1000, "ID_Disconnect");
}

bool ZEMRIKTool::EraseTargetFlash(std::uint8_t mode, std::uint32_t address, std::uint16_t count) {
  return PlainCommand(Request(ID_EraseTgtFlash).U8(mode).U32(address).U16(count), 8000, "ID_EraseTgtFlash");
}

bool ZEMRIKTool::WriteCache(std::uint32_t offset, const std::uint8_t* data, std::size_t n) {
  Request request(ID_WriteCache);
  request.U32(offset).U8(std::uint8_t(n)).Raw(data, n);  // over 58 bytes the link refuses the request
  auto reply = Exchange(request, 100);
  if (!reply) return false;
  ExpectEcho(*reply, ID_WriteCache, "ID_WriteCache");
  StatusRuleA(*reply);
  // Byte 2 is how many bytes the programmer took; status 0 with a smaller number still counts as a
  // failure.
  return ReplyU8(*reply, 2) == n;
}

bool ZEMRIKTool::WriteTargetFlash(std::uint32_t address, std::uint16_t length) {
  return PlainCommand(Request(ID_WriteTgtFlash).U32(address).U32(0).U16(length), 1000, "ID_WriteTgtFlash");
}

bool ZEMRIKTool::VerifyTargetFlash(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  Request request(ID_VerifyTgtFlash);
  request.U32(address).U8(std::uint8_t(n)).Raw(data, n);
  auto reply = Exchange(request, 100);
  if (!reply) return false;
  ExpectEcho(*reply, ID_VerifyTgtFlash, "ID_VerifyTgtFlash");
  constexpr std::uint8_t kVerifyMismatch = 12;
  // Has to come before StatusRuleA, which would throw on 12. A mismatch is an expected result and
  // is reported as false.
  if (ReplyU8(*reply, 1) == kVerifyMismatch) return false;
  StatusRuleA(*reply);
  return true;
}

bool ZEMRIKTool::ClearScreen() {
  return PlainCommand(Request(ID_ScreenStatus).U8(kScreenClear), 100, "ID_ScreenStatus");
}

bool ZEMRIKTool::ShowChecksum(std::uint32_t checksum) {
  return PlainCommand(Request(ID_ScreenStatus).U8(kScreenChecksum).U32(checksum), 100, "ID_ScreenStatus");
}

bool ZEMRIKTool::SetScreenState(std::uint8_t state) {
  return PlainCommand(Request(ID_ScreenStatus).U8(kScreenState).U8(state), 100, "ID_ScreenStatus");
}

bool ZEMRIKTool::ShowProgress(std::uint8_t percent) {
  return PlainCommand(Request(ID_ScreenStatus).U8(kScreenProgress).U8(percent), 100, "ID_ScreenStatus");
}

bool ZEMRIKTool::WriteEvent(std::uint8_t event) {
  return PlainCommand(Request(ID_WriteEvent).U8(event), 100, "ID_WriteEvent");
}

// A block of 130 bytes goes out as 58, 58 and 14 bytes at offsets 0, 58 and 116. Empty data sends
// nothing and gives true. After a false, the pieces already accepted are not undone.
bool ZEMRIKTool::WriteCacheBlock(const Bytes& data) {
  for (std::size_t offset = 0; offset < data.size(); offset += kCachePieceSize) {
    const std::size_t n = std::min(kCachePieceSize, data.size() - offset);
    if (!WriteCache(std::uint32_t(offset), data.data() + offset, n)) return false;
  }
  return true;
}

// False can mean differing data or a missing reply; the caller cannot tell which, nor at which
// piece it stopped.
bool ZEMRIKTool::VerifyRange(std::uint32_t address, const Bytes& data) {
  for (std::size_t offset = 0; offset < data.size(); offset += kCachePieceSize) {
    const std::size_t n = std::min(kCachePieceSize, data.size() - offset);
    if (!VerifyTargetFlash(address + std::uint32_t(offset), data.data() + offset, n)) return false;
  }
  return true;
}

std::vector<std::shared_ptr<ZEMRIKTool>> EnumerateZemrikTools() { return EnumerateProgrammersAs<ZEMRIKTool>(); }

std::shared_ptr<ZEMRIKTool> FindFirstZemrikTool() { return FindFirstProgrammerAs<ZEMRIKTool>(); }

}  // namespace zk
