/*
 * Each bootloader operation is a chain of short frames in which the next step is sent only after
 * the previous one was acknowledged; the first failure ends the chain and the public operations
 * turn it into their own result code. Open has to succeed first: it creates the port, synchronises
 * and learns from the command list which erase command this bootloader has. The erase functions
 * depend on that stored command. The private helpers build the frames and their check bytes, and
 * ReadExact bounds every wait by a number of reads.
 */
#include "device/zemrik_update_intf.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace bootloader;

namespace {
constexpr std::uint8_t kPagesPayload = 0x10, kPagesAltPayload = 0x20;
constexpr std::uint8_t kMassEraseByte = 0xFF;
}  // namespace

ZemrikUpdateIntf::~ZemrikUpdateIntf() = default;  // the port's destructor closes it

// On a port that is already open both arguments are ignored, which WriteAndCheck relies on when it
// passes a baud of 0.
int ZemrikUpdateIntf::Open(int portNumber, unsigned baud) {
  if (!port_) port_ = std::make_unique<CnComm>();
  if (!port_->IsOpen() && !port_->Open(portNumber, baud)) return kBootPortFailed;
  std::uint8_t answer = 0;
  bool got = false;
  for (int attempt = 0; attempt < kSyncAttempts && !got; ++attempt) {
    // Drops bytes left from earlier traffic, which would otherwise be taken for the answer to the
    // sync byte.
    port_->PurgeInput();
    port_->Write(&kSync, 1);
    got = ReadExact(&answer, 1, kSyncReads);
  }
  // A bootloader that is already synchronised takes the 0x7F as a bad command and answers NACK.
  if (!got || (answer != kAck && answer != kNack)) return kBootNoSync;
  if (!GetCommands()) return kBootGetFailed;
  if (!GetId()) return kBootGetIdFailed;
  return kBootOk;
}

int ZemrikUpdateIntf::Close() {
  if (port_) port_->Close(500);
  return kBootOk;
}

bool ZemrikUpdateIntf::ReadExact(std::uint8_t* buffer, std::size_t count, int tries) {
  if (!port_) return false;
  std::size_t got = 0;
  // tries limits the read calls, not the bytes: with 3 tries, 100 + 100 + 56 bytes complete a
  // count of 256. On failure the buffer may be partly filled.
  for (int i = 0; i < tries && got < count; ++i) got += port_->Read(buffer + got, count - got);
  return got == count;
}

// Does not check port_ itself; every path here first passes the check in SendCommand.
bool ZemrikUpdateIntf::Send(const std::uint8_t* bytes, std::size_t n) {
  port_->Write(bytes, n);  // a short write shows as a missing ACK
  return true;
}

// A NACK, any other byte and silence all give false, so callers cannot tell a refusal from a
// missing answer.
bool ZemrikUpdateIntf::WaitAck() {
  std::uint8_t b = 0;
  return ReadExact(&b, 1, kAckReads) && b == kAck;
}

bool ZemrikUpdateIntf::SendCommand(std::uint8_t command) {
  if (!port_ || !port_->IsOpen()) return false;
  // The complement is computed as int and cut back to one byte: 0x31 is sent as 31 CE.
  const std::uint8_t frame[2] = {command, std::uint8_t(~command)};
  Send(frame, 2);
  return WaitAck();
}

// 0x08001000 goes out as 08 00 10 00 with the check byte 18.
bool ZemrikUpdateIntf::SendAddress(std::uint32_t address) {
  std::uint8_t frame[5] = {std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
                           std::uint8_t(address), 0};
  frame[4] = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
  Send(frame, 5);
  return WaitAck();
}

bool ZemrikUpdateIntf::GetCommands() {
  if (!SendCommand(kCmdGet)) return false;
  std::uint8_t n = 0;
  // The count covers the commands alone; the version byte comes between it and the list.
  if (!ReadExact(&n, 1, kAckReads) || !ReadExact(&version_, 1, kAckReads)) return false;
  std::vector<std::uint8_t> commands(n);
  if (n > 0 && !ReadExact(commands.data(), n, kAckReads)) return false;
  if (!WaitAck()) return false;
  // Reset only after the whole reply arrived, so a failed Get keeps the erase command found
  // earlier.
  eraseCommand_ = 0;
  for (std::uint8_t c : commands) {
    if (c == kCmdErase || c == kCmdExtendedErase) {
      eraseCommand_ = c;
      break;
    }
  }
  return true;
}

bool ZemrikUpdateIntf::GetId() {
  if (!SendCommand(kCmdGetId)) return false;
  std::uint8_t n = 0;
  if (!ReadExact(&n, 1, kAckReads)) return false;
  // The count byte is one less than the number of id bytes, so 1 means two. They must be read
  // although unused, or WaitAck would take an id byte for the ACK.
  std::vector<std::uint8_t> id(std::size_t(n) + 1);
  if (!ReadExact(id.data(), id.size(), kAckReads)) return false;
  return WaitAck();
}

int ZemrikUpdateIntf::WriteMemory(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
  if (count < 1 || count > kMaxTransfer || data == nullptr) return kBootWriteFailed;
  if (!SendCommand(kCmdWriteMemory) || !SendAddress(address)) return kBootWriteFailed;
  // Sending count - 1 lets 256 fit one byte as FF; a count of 0 would wrap to the same FF, hence
  // the lower bound above.
  const std::uint8_t length = std::uint8_t(count - 1);
  std::uint8_t check = length;
  // The check byte includes the length byte: data 01 02 03 04 has length 03 and check 07.
  for (std::size_t i = 0; i < count; ++i) check ^= data[i];
  Send(&length, 1);
  Send(data, count);
  Send(&check, 1);
  return WaitAck() ? kBootOk : kBootWriteFailed;
}

int ZemrikUpdateIntf::ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::size_t count) {
  if (count < 1 || count > kMaxTransfer || buffer == nullptr) return kBootReadFailed;
  if (!SendCommand(kCmdReadMemory) || !SendAddress(address)) return kBootReadFailed;
  const std::uint8_t length[2] = {std::uint8_t(count - 1), std::uint8_t(~std::uint8_t(count - 1))};
  Send(length, 2);
  // This ACK must be consumed first, or it would land in buffer as the first data byte.
  if (!WaitAck()) return kBootReadFailed;
  return ReadExact(buffer, count, kDataReads) ? kBootOk : kBootReadFailed;
}

bool ZemrikUpdateIntf::SendErase(const std::uint8_t* payload, std::size_t length) {
  if (eraseCommand_ == 0 || payload == nullptr || length == 0) return false;
  if (!SendCommand(eraseCommand_)) return false;
  // The mass-erase payloads work out to FF 00 for the single byte and FF FF 00 for the pair, check
  // byte last.
  std::uint8_t check = length == 1 ? 0xFF : 0x00;
  for (std::size_t i = 0; i < length; ++i) check ^= payload[i];
  std::vector<std::uint8_t> frame(payload, payload + length);
  frame.push_back(check);
  Send(frame.data(), frame.size());
  return WaitAck();
}

int ZemrikUpdateIntf::MassErase() {
  static const std::uint8_t kExtended[2] = {kMassEraseByte, kMassEraseByte};
  static const std::uint8_t kPlain[1] = {kMassEraseByte};
  // With no erase command known the one-byte form is chosen, but SendErase then refuses it without
  // sending.
  const bool ok = eraseCommand_ == kCmdExtendedErase ? SendErase(kExtended, 2) : SendErase(kPlain, 1);
  return ok ? kBootOk : kBootMassEraseFailed;
}

// pageBytes must hold 2 * pageCount bytes. Kind 0x10 with the two pages 00 05 and 00 06 gives 10
// 01 00 05 00 06, and SendErase appends the check byte 12.
int ZemrikUpdateIntf::ErasePageList(std::uint8_t kind, const std::uint8_t* pageBytes, std::size_t pageCount,
                                    int failure) {
  if (pageCount < 1 || pageCount > 256 || pageBytes == nullptr) return failure;
  std::vector<std::uint8_t> payload{kind, std::uint8_t(pageCount - 1)};
  payload.insert(payload.end(), pageBytes, pageBytes + 2 * pageCount);
  return SendErase(payload.data(), payload.size()) ? kBootOk : failure;
}

int ZemrikUpdateIntf::ErasePages(const std::uint8_t* pageBytes, std::size_t pageCount) {
  return ErasePageList(kPagesPayload, pageBytes, pageCount, kBootEraseFailed);
}

int ZemrikUpdateIntf::ErasePagesAlt(const std::uint8_t* pageBytes, std::size_t pageCount) {
  return ErasePageList(kPagesAltPayload, pageBytes, pageCount, kBootEraseAltFailed);
}

// Success means the address was acknowledged; it does not show that the code there runs.
int ZemrikUpdateIntf::Go(std::uint32_t address) {
  return SendCommand(kCmdGo) && SendAddress(address) ? kBootOk : kBootGoFailed;
}

// WriteMemory goes first and rejects a null pointer or a count outside 1..256, so the buffer and
// comparison below get valid sizes. It also fails without a port, so the -1 is not reached.
int ZemrikUpdateIntf::WriteAndCheck(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
  if (const int r = WriteMemory(address, data, count); r != kBootOk) return r;
  if (const int r = Open(port_ ? port_->PortNumber() : -1, 0); r != kBootOk) return r;
  std::vector<std::uint8_t> back(count);
  if (const int r = ReadMemory(address, back.data(), count); r != kBootOk) return r;
  return std::memcmp(back.data(), data, count) == 0 ? kBootOk : kBootVerifyFailed;
}
