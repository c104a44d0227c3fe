#pragma once
// Common base of the programmer's command objects, with the commands every kind may send, and the pieces
// every command is built from: the request builder, the reply accessors, the echo and status rules.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/hid_interface.h"

namespace zk {

// Command bytes (byte 0 of request and reply).
enum CommandId : std::uint8_t {
  ID_Info = 0x00,
  ID_Connect = 0x08,
  ID_Disconnect = 0x09,
  ID_EraseTgtFlash = 0x0B,
  ID_WriteTgtFlash = 0x0C,
  ID_VerifyTgtFlash = 0x0D,
  ID_WriteCache = 0x0F,
  ID_ScreenStatus = 0x10,
  ID_TargetPower = 0x11,
  ID_WriteEvent = 0x13,
};

// Builds a request: byte 0 the command, then fields in order, integers little-endian.
class Request {
 public:
  explicit Request(std::uint8_t command) { bytes_.push_back(command); }
  Request& U8(std::uint8_t v);
  Request& U16(std::uint16_t v);
  Request& U32(std::uint32_t v);
  Request& Raw(const std::uint8_t* data, std::size_t n);
  // The text's bytes, no terminator, zero-padded to width (the caller checks that it fits).
  Request& Padded(std::string_view text, std::size_t width);
  // One length byte, then the text's bytes.
  Request& Counted(std::string_view text);
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Reply fields, little-endian; bytes beyond the reply read as 0.
std::uint8_t ReplyU8(const Bytes& reply, std::size_t offset);
std::uint16_t ReplyU16(const Bytes& reply, std::size_t offset);
std::uint32_t ReplyU32(const Bytes& reply, std::size_t offset);
// n bytes from offset, never past the end of the reply.
Bytes ReplyBytes(const Bytes& reply, std::size_t offset, std::size_t n);

class ZEMRIKToolBase {
 public:
  explicit ZEMRIKToolBase(std::shared_ptr<Interface> link) : link(std::move(link)) {}
  // Lets go of the link without closing it.
  virtual ~ZEMRIKToolBase() = default;

  // ID_Info selector 6. The vendor text is replaced only when the type is 3. 0 while the link is closed.
  std::uint8_t GetVersionType(std::string& vendorText);
  bool SetScreenMode(std::uint8_t mode);
  // Switches the target supply on or off.
  bool PowerTarget(bool on);
  bool IsTargetPowered();
  // Volts (the programmer reports unsigned hundredths).
  float ReadTargetVoltage();

  std::shared_ptr<Interface> link;

 protected:
  // Write, then Read with timeoutMs. nullopt (nothing sent) while there is no open link.
  std::optional<Bytes> Exchange(const Request& request, int timeoutMs);
  // Exchange, echo test, rule A; true on status 0; false while the link is closed. For commands whose reply
  // holds nothing but the status.
  bool PlainCommand(const Request& request, int timeoutMs, const char* name);
  // Write only (commands whose reply is not read).
  bool Send(const Request& request);
  bool LinkOpen() const { return link && link->IsOpen(); }

  static bool EchoIs(const Bytes& reply, std::uint8_t command) { return !reply.empty() && reply[0] == command; }
  // DeviceException "expected <name>" (code 0) unless reply byte 0 is the command.
  static void ExpectEcho(const Bytes& reply, std::uint8_t command, const char* name);
  // Rule A: any nonzero status (byte 1) throws CommandException with it.
  static void StatusRuleA(const Bytes& reply);
  // Rule B: status 1 throws CommandException; any other nonzero status gives false.
  static bool StatusRuleB(const Bytes& reply);
};

}  // namespace zk
