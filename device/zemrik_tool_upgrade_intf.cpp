/*
 * Each command here is one request passed to the base class and one reply checked for its echo,
 * except the mode change, which only sends. Identity and mode queries turn a timeout into an empty
 * or zero result, while the memory commands let exceptions reach the caller. Long reads and writes
 * are cut into pieces that fit one report. The finder functions wrap each enumerated link in an
 * object without opening it, so the caller opens the link before the first command.
 */
#include "device/zemrik_tool_upgrade_intf.h"

#include <algorithm>
#include <stdexcept>

#include "device/device_errors.h"
#include "device/hid_api_usb.h"

namespace zk {

namespace {
constexpr std::uint8_t kInfoVersionText = 4;
constexpr std::uint8_t kInfoAltSerial = 7;
constexpr std::uint8_t kMemoryReserved = 0;  // byte 1 of the memory commands
constexpr int kInfoTimeoutMs = 100;
constexpr int kModeTimeoutMs = 100;
constexpr int kMemoryTimeoutMs = 500;
// A read reply is echo, status, u16 count at 2 and data from 4; 60 data bytes end exactly at byte
// 64.
constexpr std::size_t kReadCountAt = 2, kReadDataAt = 4;
}  // namespace

ZEMRIKToolUpgradeIntf::~ZEMRIKToolUpgradeIntf() {
  if (link) link->Close();
}

// Reads a field of the link and sends nothing, so it serves the serial search on links that are
// not open yet.
std::string ZEMRIKToolUpgradeIntf::GetSerialNumber() const { return link ? link->serialNumber : std::string(); }

// Byte 1 of the reply is the text length and the text starts at byte 2: after the echo, 04 31 2E
// 30 32 gives "1.02". Exceptions other than a read timeout pass through.
std::string ZEMRIKToolUpgradeIntf::InfoText(std::uint8_t selector) {
  try {
    auto reply = Exchange(Request(ID_Info).U8(selector), kInfoTimeoutMs);
    if (!reply || !EchoIs(*reply, ID_Info)) return {};
    const Bytes text = ReplyBytes(*reply, 2, ReplyU8(*reply, 1));
    return std::string(text.begin(), text.end());
  } catch (const ReadTimeoutException&) {
    return {};
  }
}

std::string ZEMRIKToolUpgradeIntf::QueryVersionText() { return InfoText(kInfoVersionText); }
std::string ZEMRIKToolUpgradeIntf::QueryAltSerial() { return InfoText(kInfoAltSerial); }

std::uint8_t ZEMRIKToolUpgradeIntf::GetMode() {
  try {
    auto reply = Exchange(Request(ID_UPGRADE_GET_MODE), kModeTimeoutMs);
    if (!reply || !EchoIs(*reply, ID_UPGRADE_GET_MODE)) return 0;
    const std::uint8_t mode = ReplyU8(*reply, 1);
    return mode == kModeUpgrade || mode == kModeApplication ? mode : 0;
  } catch (const ReadTimeoutException&) {
    return 0;
  }
}

// The caller gets no result, so whether the switch worked has to be learned separately, for
// example with GetMode.
void ZEMRIKToolUpgradeIntf::SetMode(std::uint8_t mode) {
  try {
    Send(Request(ID_UPGRADE_SET_MODE).U8(mode));
  } catch (const std::exception&) {
    // The programmer restarts into the other mode and may leave the bus while the report is written.
  }
}

Bytes ZEMRIKToolUpgradeIntf::ReadMemoryPiece(std::uint32_t address, std::uint16_t length) {
  if (length > kUpgradeReadPiece) throw std::invalid_argument("memory piece longer than 60 bytes");
  auto reply = Exchange(Request(ID_UPGRADE_RD_MEM).U8(kMemoryReserved).U32(address).U16(length), kMemoryTimeoutMs);
  if (!reply) return {};
  ExpectEcho(*reply, ID_UPGRADE_RD_MEM, "ID_UPGRADE_RD_MEM");
  StatusRuleA(*reply);
  // The count comes from the device and is capped, so even 0xFFFF cannot move the read past the 60
  // data bytes. It may still differ from the length asked for.
  const std::size_t t = std::min<std::size_t>(ReplyU16(*reply, kReadCountAt), kUpgradeReadPiece);
  return ReplyBytes(*reply, kReadDataAt, t);
}

bool ZEMRIKToolUpgradeIntf::WriteMemoryPiece(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
  if (n > kUpgradeWritePiece) throw std::invalid_argument("memory piece longer than 56 bytes");
  Request request(ID_UPGRADE_WR_MEM);
  request.U8(kMemoryReserved).U32(address).U16(std::uint16_t(n)).Raw(data, n);
  return PlainCommand(request, kMemoryTimeoutMs, "ID_UPGRADE_WR_MEM");
}

// The trailing u16 is a fixed 1, so a longer range takes one call per page. WriteMemory sends no
// erase itself.
bool ZEMRIKToolUpgradeIntf::ErasePage(std::uint32_t address) {
  return PlainCommand(Request(ID_UPGRADE_ERASE).U8(kMemoryReserved).U32(address).U16(1), kMemoryTimeoutMs,
                      "ID_UPGRADE_ERASE");
}

Bytes ZEMRIKToolUpgradeIntf::ReadMemory(std::uint32_t address, std::uint32_t length) {
  Bytes out;
  std::uint32_t collected = 0;
  while (collected < length) {
    const auto n = std::uint16_t(std::min<std::uint32_t>(kUpgradeReadPiece, length - collected));
    const Bytes piece = ReadMemoryPiece(address + collected, n);
    // Without this exit a reply with no bytes would repeat the same request forever.
    if (piece.empty()) return {};
    out.insert(out.end(), piece.begin(), piece.end());
    // Advances by what arrived, not by what was asked: if 40 of 60 bytes come back, the next piece
    // starts at address + 40.
    collected += std::uint32_t(piece.size());
  }
  // The last piece can bring more than requested. With length 70 the second request asks for 10,
  // but a reply counting 60 makes 120 bytes in all.
  if (out.size() > length) out.resize(length);
  return out;
}

// Sends 130 bytes as 56, 56 and 18. Pieces written before a failure stay written; empty data
// returns true with nothing sent.
bool ZEMRIKToolUpgradeIntf::WriteMemory(std::uint32_t address, const Bytes& data) {
  for (std::size_t at = 0; at < data.size(); at += kUpgradeWritePiece) {
    const std::size_t n = std::min(kUpgradeWritePiece, data.size() - at);
    if (!WriteMemoryPiece(address + std::uint32_t(at), data.data() + at, n)) return false;
  }
  return true;
}

std::vector<std::shared_ptr<ZEMRIKToolUpgradeIntf>> EnumerateUpgradeIntfs() {
  std::vector<std::shared_ptr<ZEMRIKToolUpgradeIntf>> out;
  for (auto& link : HidApiUSB::Enumerate()) out.push_back(std::make_shared<ZEMRIKToolUpgradeIntf>(link));
  return out;
}

std::shared_ptr<ZEMRIKToolUpgradeIntf> FindFirstUpgradeIntf() {
  auto all = EnumerateUpgradeIntfs();
  // The objects not returned are destroyed here, and their destructors close their links.
  return all.empty() ? nullptr : all.front();
}

std::shared_ptr<ZEMRIKToolUpgradeIntf> FindUpgradeIntfBySerial(const std::string& serial) {
  for (auto& intf : EnumerateUpgradeIntfs()) {
    if (intf->GetSerialNumber() == serial) return intf;
  }
  return nullptr;
}

}  // namespace zk
