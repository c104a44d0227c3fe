/*
 * Carries commands to the programmer and interprets what comes back. A Request collects the bytes,
 * Exchange writes them and reads one reply, the Reply functions pick out fields, and the echo and
 * status rules turn errors into exceptions or false. PlainCommand chains these steps for replies
 * that hold only a status; the other commands combine them by hand because their reply bytes mean
 * something else.
 */
#include "device/zemrik_tool_base.h"

#include <algorithm>
#include <string>

#include "device/device_errors.h"

namespace zk {

namespace {
// ID_Info selectors and ID_TargetPower sub-commands.
constexpr std::uint8_t kInfoVersionType = 6;
constexpr std::uint8_t kVersionTypeWithVendor = 3;
constexpr std::uint8_t kPowerQuery = 0, kPowerOn = 1, kPowerOff = 2, kPowerVoltage = 3;
constexpr std::uint8_t kScreenMode = 4;
}  // namespace

Request& Request::U8(std::uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

// Low byte first: 0x1234 is appended as 34 12.
Request& Request::U16(std::uint16_t v) {
  bytes_.push_back(std::uint8_t(v));
  bytes_.push_back(std::uint8_t(v >> 8));
  return *this;
}

Request& Request::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(std::uint8_t(v >> (8 * i)));
  return *this;
}

Request& Request::Raw(const std::uint8_t* data, std::size_t n) {
  bytes_.insert(bytes_.end(), data, data + n);
  return *this;
}

Request& Request::Padded(std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes_.push_back(i < text.size() ? std::uint8_t(text[i]) : 0);
  return *this;
}

// The length has to fit one byte, so the caller must keep the text to 255 bytes.
Request& Request::Counted(std::string_view text) {
  bytes_.push_back(std::uint8_t(text.size()));
  for (char c : text) bytes_.push_back(std::uint8_t(c));
  return *this;
}

// The one bounds check behind the integer readers. ReplyU16 and ReplyU32 are built on it, so a
// field cut off by the end of the reply keeps its low bytes and gets zeros above them.
std::uint8_t ReplyU8(const Bytes& reply, std::size_t offset) { return offset < reply.size() ? reply[offset] : 0; }

std::uint16_t ReplyU16(const Bytes& reply, std::size_t offset) {
  return std::uint16_t(ReplyU8(reply, offset) | ReplyU8(reply, offset + 1) << 8);
}

std::uint32_t ReplyU32(const Bytes& reply, std::size_t offset) {
  // The upper half is made unsigned 32-bit before the shift; otherwise it would promote to int and
  // a set top bit would land in the sign.
  return std::uint32_t(ReplyU16(reply, offset)) | std::uint32_t(ReplyU16(reply, offset + 2)) << 16;
}

Bytes ReplyBytes(const Bytes& reply, std::size_t offset, std::size_t n) {
  // Must come first, because reply.size() - offset below is unsigned and would wrap. With 10
  // bytes, offset 4 and n = 20, the end becomes 10.
  if (offset >= reply.size()) return Bytes();
  const std::size_t end = offset + std::min(n, reply.size() - offset);
  return Bytes(reply.begin() + offset, reply.begin() + end);
}

// One write and one read, with no retry. Callers must treat nullopt as no answer before touching
// the reply.
std::optional<Bytes> ZEMRIKToolBase::Exchange(const Request& request, int timeoutMs) {
  if (!LinkOpen()) return std::nullopt;
  if (!link->Write(request.bytes())) return std::nullopt;
  return link->Read(timeoutMs);
}

bool ZEMRIKToolBase::PlainCommand(const Request& request, int timeoutMs, const char* name) {
  auto reply = Exchange(request, timeoutMs);
  if (!reply) return false;
  ExpectEcho(*reply, request.bytes()[0], name);
  StatusRuleA(*reply);
  return true;
}

bool ZEMRIKToolBase::Send(const Request& request) { return LinkOpen() && link->Write(request.bytes()); }

void ZEMRIKToolBase::ExpectEcho(const Bytes& reply, std::uint8_t command, const char* name) {
  if (!EchoIs(reply, command)) throw DeviceException(std::string("expected ") + name);
}

void ZEMRIKToolBase::StatusRuleA(const Bytes& reply) {
  const std::uint8_t status = ReplyU8(reply, 1);
  if (status != 0) throw CommandException(status);
}

// Lets a caller tell status 1, which throws, from other refusals: 24, for example, just gives
// false.
bool ZEMRIKToolBase::StatusRuleB(const Bytes& reply) {
  const std::uint8_t status = ReplyU8(reply, 1);
  if (status == 1) throw CommandException(status);
  return status == 0;
}

std::uint8_t ZEMRIKToolBase::GetVersionType(std::string& vendorText) {
  auto reply = Exchange(Request(ID_Info).U8(kInfoVersionType), 100);
  if (!reply) return 0;
  ExpectEcho(*reply, ID_Info, "ID_Info");
  const std::uint8_t type = ReplyU8(*reply, 2);
  if (type == kVersionTypeWithVendor) {
    // Byte 3 holds the text length and the text starts at byte 4; ReplyBytes trims a length that
    // runs past the reply.
    const Bytes text = ReplyBytes(*reply, 4, ReplyU8(*reply, 3));
    vendorText.assign(text.begin(), text.end());
  }
  return type;
}

bool ZEMRIKToolBase::SetScreenMode(std::uint8_t mode) {
  return PlainCommand(Request(ID_ScreenStatus).U8(kScreenMode).U8(mode), 100, "ID_ScreenStatus");
}

bool ZEMRIKToolBase::PowerTarget(bool on) {
  return PlainCommand(Request(ID_TargetPower).U8(on ? kPowerOn : kPowerOff), 1000, "ID_TargetPower");
}

bool ZEMRIKToolBase::IsTargetPowered() {
  auto reply = Exchange(Request(ID_TargetPower).U8(kPowerQuery), 500);
  if (!reply) return false;
  ExpectEcho(*reply, ID_TargetPower, "ID_TargetPower");
  // Byte 1 is the supply state here, not a status, so PlainCommand would throw on a powered
  // target. False also covers a missing reply.
  return ReplyU8(*reply, 1) == 1;
}

float ZEMRIKToolBase::ReadTargetVoltage() {
  auto reply = Exchange(Request(ID_TargetPower).U8(kPowerVoltage), 500);
  if (!reply) return 0.0f;
  ExpectEcho(*reply, ID_TargetPower, "ID_TargetPower");
  // The value starts at byte 1, where other replies have their status: 4A 01 00 00 is 330, giving
  // 3.3 volts.
  return float(ReplyU32(*reply, 1) / 100.0);
}

}  // namespace zk
