#pragma once
// Host side of the ROM bootloader of the programmer's own microcontroller, over a COM port (8E1). The
// bootloader speaks the USART protocol of the AN3155 system-memory bootloader: sync byte 0x7F, commands as
// the byte and its complement, ACK 0x79 / NACK 0x1F, addresses as 4 bytes most significant first followed
// by their XOR. Every operation returns 0 or the code of the step that failed; nothing throws.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/cn_comm.h"

// Result codes of the bootloader client.
enum BootloaderResult : int {
  kBootOk = 0,
  kBootWriteFailed = 28,     // Write Memory refused or unanswered
  kBootEraseAltFailed = 29,  // page erase (second variant) refused or unanswered
  kBootMassEraseFailed = 30,
  kBootEraseFailed = 36,     // page erase refused or unanswered
  kBootReadFailed = 37,      // Read Memory refused or unanswered
  kBootGoFailed = 38,
  kBootVerifyFailed = 39,    // read-back differs from what was written
  kBootPortFailed = 42,      // the COM port did not open
  kBootNoSync = 43,
  kBootGetFailed = 44,
  kBootGetIdFailed = 46,
};

namespace bootloader {
inline constexpr std::uint8_t kSync = 0x7F;
inline constexpr std::uint8_t kAck = 0x79;
inline constexpr std::uint8_t kNack = 0x1F;
inline constexpr std::uint8_t kCmdGet = 0x00;
inline constexpr std::uint8_t kCmdGetId = 0x02;
inline constexpr std::uint8_t kCmdReadMemory = 0x11;
inline constexpr std::uint8_t kCmdGo = 0x21;
inline constexpr std::uint8_t kCmdWriteMemory = 0x31;
inline constexpr std::uint8_t kCmdErase = 0x43;
inline constexpr std::uint8_t kCmdExtendedErase = 0x44;
inline constexpr std::size_t kMaxTransfer = 256;  // bytes of one Read / Write Memory
inline constexpr int kSyncAttempts = 2;
inline constexpr int kSyncReads = 10;
inline constexpr int kAckReads = 20;
inline constexpr int kDataReads = 3;
}  // namespace bootloader

class ZemrikUpdateIntf {
 public:
  ZemrikUpdateIntf() = default;
  // Deletes the port (closing it) when there is one.
  ~ZemrikUpdateIntf();
  ZemrikUpdateIntf(const ZemrikUpdateIntf&) = delete;
  ZemrikUpdateIntf& operator=(const ZemrikUpdateIntf&) = delete;

  // Opens the port at baud (first call, or after Close), synchronises (two attempts), reads the command list
  // and the product id. On an open port it only synchronises again. 0, 42, 43, 44 or 46.
  virtual int Open(int portNumber, unsigned baud);
  // Closes the port (500 ms); the port object stays until the destructor. Always 0.
  virtual int Close();
  // count 1..256 bytes at address (a count outside that range is refused before sending). 0 or 28.
  virtual int WriteMemory(std::uint32_t address, const std::uint8_t* data, std::size_t count);
  // count 1..256 bytes from address into buffer. 0 or 37.
  virtual int ReadMemory(std::uint32_t address, std::uint8_t* buffer, std::size_t count);
  // Pages as 2 bytes each, passed through unchanged; payload 0x10, count - 1, the page bytes. 0 or 36.
  virtual int ErasePages(const std::uint8_t* pageBytes, std::size_t pageCount);
  // As ErasePages with the first payload byte 0x20. 0 or 29.
  virtual int ErasePagesAlt(const std::uint8_t* pageBytes, std::size_t pageCount);
  // FF FF with Extended Erase, FF with Erase. 0 or 30.
  virtual int MassErase();
  virtual int Go(std::uint32_t address);
  // WriteMemory, a new synchronisation, ReadMemory of the same count and a comparison of all count bytes.
  virtual int WriteAndCheck(std::uint32_t address, const std::uint8_t* data, std::size_t count);

  // Get: the command list; picks the erase command (the first of 0x43 / 0x44 in the list).
  bool GetCommands();
  // Get ID: the product id is read and not kept.
  bool GetId();
  // The erase command, its complement, ACK, the payload and its check byte (the XOR of the payload, started
  // from 0xFF for a one-byte payload and from 0 otherwise), ACK. Refused without sending when the bootloader
  // named no erase command, or for an empty payload.
  bool SendErase(const std::uint8_t* payload, std::size_t length);
  // Reads the bytes still missing, at most tries reads; true once count bytes arrived.
  bool ReadExact(std::uint8_t* buffer, std::size_t count, int tries);

  // 0x43, 0x44, or 0 when the command list named neither (or before Get).
  std::uint8_t EraseCommand() const { return eraseCommand_; }
  std::uint8_t BootloaderVersion() const { return version_; }
  CnComm* Port() { return port_.get(); }

 private:
  bool SendCommand(std::uint8_t command);
  bool WaitAck();
  bool SendAddress(std::uint32_t address);
  bool Send(const std::uint8_t* bytes, std::size_t n);
  int ErasePageList(std::uint8_t kind, const std::uint8_t* pageBytes, std::size_t pageCount, int failure);

  std::unique_ptr<CnComm> port_;
  std::uint8_t eraseCommand_ = 0;
  std::uint8_t version_ = 0;
};
