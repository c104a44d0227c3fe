#pragma once
// The target's command set: memory and register access, run control, breakpoints, and the memory routines
// that chunk requests and keep the shadow. Every routine is one or more target transactions under LinkLock.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driver/agdi.h"

namespace tgt {

// Request codes.
constexpr std::uint8_t kCmdWriteCode = 0x01;
constexpr std::uint8_t kCmdStep = 0x03;
constexpr std::uint8_t kCmdGo = 0x04;
constexpr std::uint8_t kCmdStop = 0x05;
constexpr std::uint8_t kCmdReset = 0x06;
constexpr std::uint8_t kCmdSetBreak = 0x07;
constexpr std::uint8_t kCmdClearBreak = 0x08;
constexpr std::uint8_t kCmdGetPc = 0x09;
constexpr std::uint8_t kCmdReadSfr = 0x0A;
constexpr std::uint8_t kCmdReadData = 0x0B;
constexpr std::uint8_t kCmdReadXData = 0x0C;
constexpr std::uint8_t kCmdSetPc = 0x0D;
constexpr std::uint8_t kCmdWriteSfr = 0x0E;
constexpr std::uint8_t kCmdWriteData = 0x0F;
constexpr std::uint8_t kCmdWriteXData = 0x10;
constexpr std::uint8_t kCmdPollRun = 0x11;
constexpr std::uint8_t kCmdReadCode = 0x14;

constexpr std::uint32_t kMaxChunk = 256;
// Requests whose count field is one byte carry at most this many bytes; a 256-byte chunk goes as two.
constexpr std::uint32_t kMaxShortCount = 128;

constexpr std::uint32_t kPcTag = 0xFF000000u;

// SFR addresses of the register block.
constexpr std::uint8_t kSfrAcc = 0xE0, kSfrB = 0xF0, kSfrPsw = 0xD0, kSfrSp = 0x81, kSfrDph = 0x83,
                       kSfrDpl = 0x82, kSpMaxAddress = 0x7F;

// The driver's copy of the 8051 registers (offsets as exchanged with the register view).
struct RegBlock {
  std::uint8_t r[8];        // R0..R7: kept here only, never exchanged with the target
  std::uint8_t unused0[8];
  std::uint32_t pc;         // tagged: kPcTag + pc
  std::uint8_t sp;
  std::uint8_t spmax;
  std::uint8_t psw;
  std::uint8_t b;
  std::uint8_t acc;
  std::uint8_t dpl;
  std::uint8_t dph;
  std::uint8_t unused1[13];
  std::uint16_t trail16;
  std::uint8_t trail8;
};
static_assert(offsetof(RegBlock, pc) == 16 && offsetof(RegBlock, sp) == 20 && offsetof(RegBlock, acc) == 24 &&
                  offsetof(RegBlock, dph) == 26 && offsetof(RegBlock, trail16) == 40 &&
                  offsetof(RegBlock, trail8) == 42,
              "register block layout");
constexpr std::size_t kRegBlockHead = 40;  // bytes copied besides the two trailing fields

// Copies the first 40 bytes and the two trailing fields.
void CopyRegBlock(RegBlock& to, const RegBlock& from);

extern RegBlock g_regs;
extern std::atomic<std::uint32_t> g_pcCopy;  // the tagged PC last read (breakpoint logic)

// Access routines: 0 on success, else the address with its top byte set to 0xFF. A count over 256 stops the
// driver after a message box.
std::uint32_t ReadCode(std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t ReadXData(std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t ReadData(std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t ReadIData(std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t ReadSfr(std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t WriteCode(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t WriteXData(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t WriteData(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t WriteIData(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count);
std::uint32_t WriteSfr(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count);

// Whole requests, chunked by space: 0, or the failing chunk's result. The shadow keeps exactly the bytes
// transferred; a failure invalidates the range.
std::uint32_t ReadMemory(std::uint32_t address, std::uint8_t* buf, std::uint32_t count);
std::uint32_t WriteMemory(std::uint32_t address, const std::uint8_t* buf, std::uint32_t count);

// The tagged PC: also stored in the block (under the link lock).
std::uint32_t GetPC();
// 0 when the target acknowledged, 1 when it did not.
int SetPC(std::uint32_t pc);
std::uint8_t ReadSFRByte(std::uint8_t address);
// 0 when the target acknowledged, 1 when it did not.
int WriteSFRByte(std::uint8_t address, std::uint8_t value);
void GetRegs();
// GetRegs, then the block's PC into the host's PC variable, both under the link lock: another host thread
// (a go, a stop) may be updating the block or storing its PC at the same time.
void ReportPcToHost();
// Writes the PC and the SFR registers of block (R0-R7 stay in the driver's block). 0 when the target took
// every write; 1 when it refused one, and then the driver's block is no longer taken as current.
int SetRegs(const RegBlock& block);
int ResetTarget();
int StopExec();
int Step();
// Starts the target and polls its run state until it halts, a stop request clears g_targetRunning, or the
// session can no longer run (RunMustEnd).
void GoCmd();
// True when no further target traffic can succeed: the session is told to end, the link failed, or the port
// is closed. Every run and step loop ends on it, since no stop request can reach it any more.
bool RunMustEnd();
// 1 when the target acknowledged, 0 when it did not.
int SendBreakpoint(bool set, const AgdiBreakpoint& record);
void Invalidate();

}  // namespace tgt
