/*
 * Carries out memory, register and run requests as commands on the target link. ReadMemory and
 * WriteMemory split a request into chunks, choose a routine by the address's space byte, and let
 * FinishAccess update the shadow; the routines cut chunks into frames that ReadFrame and
 * WriteFrame exchange. The register functions move values between g_regs and the target, and GoCmd
 * polls until a run ends. LinkLock is held from a command to its reply, so exchanges of different
 * threads do not mix. Nested calls take the lock again, so it has to be reentrant.
 */
#include "driver/target_commands.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/driver_state.h"
#include "driver/host_io.h"
#include "driver/mem_shadow.h"
#include "driver/target_link.h"

namespace tgt {

// The last known registers; g_regsValid tells GetRegs whether they can be used without asking the
// target.
RegBlock g_regs{};
std::atomic<std::uint32_t> g_pcCopy{0};

namespace {

// Keeps the low 24 bits and sets the top byte, so a failure at address 0 still differs from 0, the
// success result.
constexpr std::uint32_t Failed(std::uint32_t address) { return address | 0xFF000000u; }

const char* const kTooManyRead = "ReadCode -> too many code to read";
const char* const kTooManyWrite = "WriteCode -> too many code to write";

std::uint8_t Hi(std::uint32_t v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t Lo(std::uint32_t v) { return static_cast<std::uint8_t>(v); }

// The address and count of a data request in its form; returns the number of bytes written to out (at most 4).
std::size_t PutAddressAndCount(DataForm form, std::uint32_t address, std::uint32_t count, std::uint8_t* out) {
  // For kCode, address 0x1234 and count 0x0010 become 12 34 00 10. The other forms have a single
  // count byte, so a larger count would be cut.
  std::size_t n = 0;
  switch (form) {
    case DataForm::kShort:
      out[n++] = Lo(address);
      out[n++] = Lo(count);
      break;
    case DataForm::kXData:
      out[n++] = Hi(address);
      out[n++] = Lo(address);
      out[n++] = Lo(count);
      break;
    case DataForm::kCode:
      out[n++] = Hi(address);
      out[n++] = Lo(address);
      out[n++] = Hi(count);
      out[n++] = Lo(count);
      break;
  }
  return n;
}

// One read request and its data reply.
bool ReadFrame(std::uint8_t cmd, std::uint8_t replyCode, DataForm form, std::uint8_t* buf, std::uint32_t address,
               std::uint32_t count) {
  std::uint8_t payload[4];
  const std::size_t n = PutAddressAndCount(form, address, count, payload);
  // Held until the data is copied out, since another thread's reply would overwrite g_replyBuffer.
  LinkLock lock;
  SendCmdData(cmd, payload, n);
  if (!RecvFrame()) return false;
  const std::uint8_t* data = ParseDataReply(g_replyBuffer, g_replySize, replyCode, form, address, count);
  if (data == nullptr) return false;
  std::memcpy(buf, data, count);
  return true;
}

// One write request with its data and the acknowledgement.
bool WriteFrame(std::uint8_t cmd, DataForm form, const std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  // Room for the longest address form and one full chunk; callers must keep count within
  // kMaxChunk, as WriteRoutine does.
  std::uint8_t payload[4 + kMaxChunk];
  const std::size_t n = PutAddressAndCount(form, address, count, payload);
  std::memcpy(payload + n, buf, count);
  LinkLock lock;
  SendCmdData(cmd, payload, n + count);
  return WaitAck() == 0;
}

std::uint32_t ReadRoutine(std::uint8_t cmd, std::uint8_t replyCode, DataForm form, std::uint8_t* buf,
                          std::uint32_t address, std::uint32_t count) {
  // Bytes held in the shadow are returned without sending a frame.
  if (ShadowLookup(buf, address, count)) return 0;
  if (count > kMaxChunk) {
    // An oversized request ends the session: the stopped flag makes FinishAccess disconnect.
    g_driverStopped.store(true);
    AgdiErrorBox(kTooManyRead);
    return Failed(address);
  }
  // The kShort and kXData forms carry the count in one byte, so they have their own step limit.
  const std::uint32_t step = form == DataForm::kCode ? kMaxChunk : kMaxShortCount;
  for (std::uint32_t done = 0; done < count; done += step) {
    const std::uint32_t n = std::min(step, count - done);
    // A failure reports the start of the request, not of the failing frame, and earlier parts of
    // buf may already be filled.
    if (!ReadFrame(cmd, replyCode, form, buf + done, address + done, n)) return Failed(address);
  }
  return 0;
}

std::uint32_t WriteRoutine(std::uint8_t cmd, DataForm form, const std::uint8_t* buf, std::uint32_t address,
                           std::uint32_t count) {
  if (count > kMaxChunk) {
    g_driverStopped.store(true);
    AgdiErrorBox(kTooManyWrite);
    return Failed(address);
  }
  const std::uint32_t step = form == DataForm::kCode ? kMaxChunk : kMaxShortCount;
  for (std::uint32_t done = 0; done < count; done += step) {
    const std::uint32_t n = std::min(step, count - done);
    // Frames before a refused one have already changed the target, which is why FinishAccess drops
    // the shadow of a failed request.
    if (!WriteFrame(cmd, form, buf + done, address + done, n)) return Failed(address);
  }
  return 0;
}

// One chunk of a memory request after the space rules: where its bytes are in the buffer and the shadow.
struct Chunk {
  std::uint32_t offset;   // into the caller's buffer
  std::uint32_t address;  // as passed to the routine (and the shadow)
  std::uint32_t count;    // bytes transferred (cut at offset 0xFF in the 256-byte spaces)
};

bool IsByteSpace(std::uint8_t space) { return space == 0xF0 || space == 0xF3; }

std::vector<Chunk> SplitRequest(std::uint32_t address, std::uint32_t count) {
  std::vector<Chunk> chunks;
  for (std::uint32_t off = 0; off < count;) {
    const std::uint32_t size = std::min(kMaxChunk, count - off);
    const std::uint32_t a = address + off;
    if (IsByteSpace(SpaceOf(a))) {
      // Higher offset bits are dropped, so 0xF0000130 becomes 0xF0000030. A request for 32 bytes
      // at 0xF00000F0 gives one chunk of 16, and the rest is not transferred.
      const std::uint32_t low = a & 0xFF;
      chunks.push_back({off, (a & 0xFF000000u) | low, std::min(size, 0x100 - low)});
    } else {
      chunks.push_back({off, a, size});
    }
    // Moves on by the uncut size, so offsets stay in line with the caller's buffer.
    off += size;
  }
  return chunks;
}

void FinishAccess(const std::vector<Chunk>& chunks, const std::uint8_t* buf, bool ok) {
  for (const Chunk& c : chunks) {
    // One failed chunk drops the shadow of the whole request, because it is not recorded which
    // chunks got through.
    if (ok)
      ShadowStore(buf + c.offset, c.address, c.count);
    else
      ShadowInvalidate(c.address, c.count);
  }
  // Checked after the access because a routine may have set the flag for an oversized request.
  if (g_driverStopped.load()) {
    DisconnectTarget();
    PostSessionEnd();
  }
}

}  // namespace

void CopyRegBlock(RegBlock& to, const RegBlock& from) {
  // memcpy needs separate memory, so to and from must be different blocks.
  std::memcpy(&to, &from, kRegBlockHead);
  to.trail16 = from.trail16;
  to.trail8 = from.trail8;
}

std::uint32_t ReadCode(std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return ReadRoutine(kCmdReadCode, kReplyCode, DataForm::kCode, buf, address, count);
}
std::uint32_t ReadXData(std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return ReadRoutine(kCmdReadXData, kReplyXData, DataForm::kXData, buf, address, count);
}
std::uint32_t ReadData(std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return ReadRoutine(kCmdReadData, kReplyData, DataForm::kShort, buf, address, count);
}
// Sends the same command as ReadData; the space byte is not in the frame, but it is in the address
// given to the shadow.
std::uint32_t ReadIData(std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return ReadRoutine(kCmdReadData, kReplyData, DataForm::kShort, buf, address, count);
}
std::uint32_t ReadSfr(std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return ReadRoutine(kCmdReadSfr, kReplySfr, DataForm::kShort, buf, address, count);
}
std::uint32_t WriteCode(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return WriteRoutine(kCmdWriteCode, DataForm::kCode, buf, address, count);
}
std::uint32_t WriteXData(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return WriteRoutine(kCmdWriteXData, DataForm::kXData, buf, address, count);
}
std::uint32_t WriteData(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return WriteRoutine(kCmdWriteData, DataForm::kShort, buf, address, count);
}
std::uint32_t WriteIData(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return WriteRoutine(kCmdWriteData, DataForm::kShort, buf, address, count);
}
std::uint32_t WriteSfr(const std::uint8_t* buf, std::uint32_t address, std::uint32_t count) {
  return WriteRoutine(kCmdWriteSfr, DataForm::kShort, buf, address, count);
}

std::uint32_t ReadMemory(std::uint32_t address, std::uint8_t* buf, std::uint32_t count) {
  const std::vector<Chunk> chunks = SplitRequest(address, count);
  std::uint32_t result = 0;
  for (const Chunk& c : chunks) {
    std::uint8_t* p = buf + c.offset;
    switch (SpaceOf(c.address)) {
      case 0x01:
      case 0xFE: result = ReadXData(p, c.address, c.count); break;
      case 0xF0:
        // Bit 7 of the offset selects the special registers: 0xF0000081 goes to ReadSfr and
        // 0xF0000030 to ReadData. The chunk's first address decides for the whole chunk.
        result = (c.address & 0x80) ? ReadSfr(p, c.address, c.count) : ReadData(p, c.address, c.count);
        break;
      case 0xF3: result = ReadIData(p, c.address, c.count); break;
      default: result = ReadCode(p, c.address, c.count); break;
    }
    if (result != 0) break;
  }
  FinishAccess(chunks, buf, result == 0);
  return result;
}

std::uint32_t WriteMemory(std::uint32_t address, const std::uint8_t* buf, std::uint32_t count) {
  // On the 8051 the bytes below 0x20 hold the register banks, so a write there makes the cached
  // register block outdated.
  if (IsByteSpace(SpaceOf(address)) && (address & 0xFF) < 0x20) g_regsValid.store(false);
  const std::vector<Chunk> chunks = SplitRequest(address, count);
  std::uint32_t result = 0;
  for (const Chunk& c : chunks) {
    const std::uint8_t* p = buf + c.offset;
    const std::uint32_t low = c.address & 0xFF;
    switch (SpaceOf(c.address)) {
      case 0x01:
      case 0xFE: result = WriteXData(p, c.address, c.count); break;
      // The routines get the bare offset, as writes do not consult the shadow; FinishAccess stores
      // the bytes under the full address.
      case 0xF0: result = (low & 0x80) ? WriteSfr(p, low, c.count) : WriteData(p, low, c.count); break;
      case 0xF3: result = WriteIData(p, low, c.count); break;
      default: result = WriteCode(p, c.address, c.count); break;
    }
    if (result != 0) break;
  }
  FinishAccess(chunks, buf, result == 0);
  return result;
}

std::uint32_t GetPC() {
  LinkLock lock;
  SendCmd(kCmdGetPc);
  int pc = RecvFrame() ? ParsePcReply(g_replyBuffer, g_replySize) : -1;
  // Without a valid reply the PC counts as 0, so callers cannot tell a failure from a real address
  // 0.
  if (pc < 0) pc = 0;
  g_regs.pc = kPcTag + static_cast<std::uint32_t>(pc);
  return g_regs.pc;
}

int SetPC(std::uint32_t pc) {
  LinkLock lock;
  // Stored before the answer arrives, so after a refusal g_regs holds a PC the target lacks, and
  // the caller has to clear g_regsValid.
  g_regs.pc = pc;
  // Two bytes go out: 0xFF001234 is sent as 12 34.
  const std::uint8_t payload[2] = {Hi(pc), Lo(pc)};
  SendCmdData(kCmdSetPc, payload, 2);
  return WaitAck() == 0 ? 0 : 1;
}

std::uint8_t ReadSFRByte(std::uint8_t address) {
  std::uint8_t value = 0;
  // Asks the target directly, without the shadow; a failed read looks like a register holding 0.
  return ReadFrame(kCmdReadSfr, kReplySfr, DataForm::kShort, &value, address, 1) ? value : 0;
}

int WriteSFRByte(std::uint8_t address, std::uint8_t value) {
  return WriteFrame(kCmdWriteSfr, DataForm::kShort, &value, address, 1) ? 0 : 1;
}

void GetRegs() {
  // While the target runs, its registers are not read and the block keeps its earlier values.
  if (g_regsValid.load() || g_targetRunning.load()) return;
  // One lock over the whole series keeps other threads that take it from seeing a half-read block.
  LinkLock lock;
  g_pcCopy.store(GetPC());
  g_regs.acc = ReadSFRByte(kSfrAcc);
  g_regs.b = ReadSFRByte(kSfrB);
  g_regs.psw = ReadSFRByte(kSfrPsw);
  g_regs.sp = ReadSFRByte(kSfrSp);
  g_regs.dph = ReadSFRByte(kSfrDph);
  g_regs.dpl = ReadSFRByte(kSfrDpl);
  g_regs.spmax = ReadSFRByte(kSpMaxAddress);
}

void ReportPcToHost() {
  LinkLock lock;
  GetRegs();
  StoreHostPc(g_regs.pc);
}

int SetRegs(const RegBlock& block) {
  LinkLock lock;
  // Without this copy, CopyRegBlock would run memcpy on overlapping memory when block is g_regs.
  const RegBlock in = block;  // block may be g_regs itself
  int failed = SetPC(in.pc);
  CopyRegBlock(g_regs, in);
  // The remaining writes are still tried after a refusal; failed collects the results.
  failed |= WriteSFRByte(kSfrAcc, in.acc);
  failed |= WriteSFRByte(kSfrB, in.b);
  failed |= WriteSFRByte(kSfrPsw, in.psw);
  failed |= WriteSFRByte(kSfrSp, in.sp);
  failed |= WriteSFRByte(kSfrDph, in.dph);
  failed |= WriteSFRByte(kSfrDpl, in.dpl);
  // The block now holds values the target may not have: read them again next time.
  if (failed != 0) g_regsValid.store(false);
  return failed != 0 ? 1 : 0;
}

int ResetTarget() {
  LinkLock lock;
  SendCmd(kCmdReset);
  return WaitAck();
}

int StopExec() {
  // Nothing is sent to a target that is not running. During a run, the lock lets the stop command
  // fit between two polls of GoCmd.
  if (!g_targetRunning.load()) return 1;
  LinkLock lock;
  SendCmd(kCmdStop);
  (void)WaitAck();
  return 1;
}

int Step() {
  LinkLock lock;
  SendCmd(kCmdStep);
  (void)WaitAck();
  return 1;
}

void GoCmd() {
  {
    // A stop sets g_stopRequested before it waits for this lock, so either the flag is seen here
    // or the stop command follows the go.
    LinkLock lock;
    // A stop request that came before the start must not leave the target running.
    if (g_stopRequested.load()) return;
    SendCmd(kCmdGo);
    (void)WaitAck();
  }
  // A stop through AG_GoStep clears this flag from another thread, which ends the loop.
  while (g_targetRunning.load()) {
    int state;
    {
      // Released before the sleep, so other threads can use the link between polls.
      LinkLock lock;
      SendCmd(kCmdPollRun);
      state = PollRunState();
    }
    if (state == 0) break;
    if (g_commFailed.load()) {
      DisconnectTarget();
      PostSessionEnd();
      break;
    }
    if (RunMustEnd()) break;  // ended on another thread (uninitialise), or the port is gone
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool RunMustEnd() { return g_driverStopped.load() || g_commFailed.load() || g_targetPort.load() == nullptr; }

int SendBreakpoint(bool set, const AgdiBreakpoint& record) {
  LinkLock lock;
  const std::uint8_t payload[3] = {0x01, Hi(record.address), Lo(record.address)};
  SendCmdData(set ? kCmdSetBreak : kCmdClearBreak, payload, 3);
  // 1 means success here, unlike in SetPC and WriteSFRByte, where it means failure.
  return WaitAck() == 0 ? 1 : 0;
}

void Invalidate() {
  g_regsValid.store(false);
  // A run or step can change RAM, so these ranges are read anew: offsets 0 to 0x7F of space 0xF0,
  // 0x80 to 0xFF of space 0xF3, and 64 KB of space 0x01.
  ShadowInvalidate(0xF0000000u, 128);
  ShadowInvalidate(0xF3000080u, 128);
  ShadowInvalidate(0x01000000u, 65536);
}

}  // namespace tgt
