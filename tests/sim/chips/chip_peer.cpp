/*
 * Bytes from the program enter through Peer::Receive, which drops them once the peer has hung up
 * and records a violation when they arrive at a speed the peer does not take now. The concrete
 * peer's OnBytes collects the rest in rx_, cuts out syncs or frames, and passes frames to a
 * handler that changes simulated memory or state and replies through Answer. NoteRequest has to
 * run before Answer, because Answer picks the injected fault by the current count of that key.
 * Replies leave at the current baud_, so speed changes are ordered around them. Protocol mistakes
 * are collected as violation texts rather than thrown.
 */
#include "tests/sim/chips/chip_peer.h"

#include <algorithm>
#include <cstdio>

#include "engine/isp_constants.h"

namespace chipsim {
namespace {

// Cuts the text after max bytes so a violation about a 512-byte block stays readable; "..." marks
// that bytes were left out.
std::string Hex(const Bytes& b, std::size_t max = 16) {
  std::string s;
  // Two hex digits, a space and the terminator fill the buffer exactly.
  char buf[4];
  for (std::size_t i = 0; i < b.size() && i < max; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", b[i]);
    s += buf;
  }
  if (b.size() > max) s += "...";
  return s;
}

// Flash bits only go from 1 to 0 when written.
bool CanProgram(const std::uint8_t* old, const std::uint8_t* data, std::size_t n) {
  // A byte passes when every 1 bit wanted is still 1 in the old value: old F0 takes 30, but 0F
  // would need bits raised from 0 and is refused. Rewriting identical data passes.
  for (std::size_t i = 0; i < n; ++i)
    if ((old[i] & data[i]) != data[i]) return false;
  return true;
}

// Status answered when a flash write would have to turn a 0 bit back into 1; nothing is written in
// that case.
constexpr std::uint8_t kNotBlank = 0x03;

}  // namespace

// An index past the table gives 0, which is no usable speed, so a caller has to check the range
// first. Index 8 gives 115200.
unsigned ChipBaud(unsigned index) {
  static constexpr unsigned kTable[] = {600,   1200,   2400,   4800,   9600,   19200,  38400,
                                        57600, 115200, 256000, 460800, 921600, 1000000};
  // The bound 13 has to follow the number of table entries.
  return index < 13 ? kTable[index] : 0;
}

// ---------------------------------------------------------------------------------------------------------

void Peer::Receive(const std::uint8_t* data, std::size_t n, unsigned programBaud) {
  if (hungUp_ || n == 0) return;
  // Bytes at a wrong speed never reach OnBytes, so they leave a partly received frame in rx_ as it
  // was.
  if (!Accepts(programBaud)) {
    Violation("bytes at " + std::to_string(programBaud) + " baud while listening at " + std::to_string(baud_) +
              ": " + Hex(Bytes(data, data + n)));
    return;
  }
  // Set before OnBytes, since NoteRequest stores this speed with each frame and the handlers read
  // it to pick their own speed.
  lastBaudSeen_ = programBaud;
  OnBytes(data, n);
}

int Peer::Count(int key) const {
  // Looks up without inserting, so asking for a key that was never requested gives 0 and adds no
  // entry.
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

// The count rises here, so the first request of a key is occurrence 1. Calling Answer without this
// step would look for the fault of the previous occurrence.
int Peer::NoteRequest(int key, const Bytes& frame) {
  seen_.push_back({key, frame, lastBaudSeen_});
  return ++counts_[key];
}

// Compares with just the frame checked before this one, and complains only if the latest Answer
// went out undamaged; a retry after silence or a damaged reply is legitimate. The frame is
// remembered even when repeats are allowed.
void Peer::CheckDuplicate(const Bytes& frame, bool allowed) {
  if (!allowed && lastAnswered_ && frame == lastFrame_) Violation("request sent twice: " + Hex(frame));
  lastFrame_ = frame;
}

// Finds a fault for exactly this occurrence and marks it used, so it fires once. The pointer
// refers into faults_ and holds only until another fault is added.
const Fault* Peer::Take(int key, int occurrence) {
  // used_ runs parallel to faults_; growing it here covers faults added since the last call.
  used_.resize(faults_.size(), false);
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    if (!used_[i] && faults_[i].key == key && faults_[i].occurrence == occurrence) {
      used_[i] = true;
      return &faults_[i];
    }
  }
  return nullptr;
}

// Applies at most one fault, then sends. The result says whether something was sent, not whether
// it was intact: a damaged reply still returns true, and callers then advance their state as for a
// good one.
bool Peer::Answer(int key, Bytes reply, int statusAt, unsigned delayMs, bool checked) {
  const Fault* f = Take(key, Count(key));
  // After a damaged or refused answer the program may rightly ask again.
  bool clean = !f || f->kind == Fault::Kind::kLate;
  lastFaulted_ = !clean;
  if (f) {
    switch (f->kind) {
      case Fault::Kind::kSilence:
        lastAnswered_ = false;
        return false;
      case Fault::Kind::kLate:
        delayMs += f->delayMs;
        break;
      case Fault::Kind::kBadCheck:
        // Needs a reply with at least one byte. XOR with a nonzero value guarantees that the last
        // byte differs.
        reply.back() ^= 0x5A;
        break;
      case Fault::Kind::kBadStatus:
        // With statusAt at -1 the reply goes out unchanged, yet the fault is used up and the
        // answer still counts as faulted.
        if (statusAt >= 0 && static_cast<std::size_t>(statusAt) < reply.size()) {
          reply[statusAt] = f->status;
          if (checked) reply.back() = WireXor(reply.data(), reply.size());
        }
        break;
      case Fault::Kind::kLoseByte:
        // Takes out the middle byte, so header and check byte survive in a normal frame: a 7-byte
        // reply loses index 3.
        reply.erase(reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2));
        break;
      case Fault::Kind::kHangUp:
        DoHangUp();
        lastAnswered_ = false;
        return false;
      case Fault::Kind::kOtherCommand: {
        // Short form: header, LEN, CMD; long form: header, LENH (0 for these answers), LENL, CMD.
        const std::size_t at = reply.size() > 4 && reply[1] == 0x00 ? 3 : 2;
        // Flipping the lowest bit gives a different command, for example 0x80 becomes 0x81. With
        // the check byte made right again, the program can notice the fault only by looking at the
        // command.
        if (at < reply.size()) {
          reply[at] ^= 0x01;
          if (checked) reply.back() = WireXor(reply.data(), reply.size());
        }
        break;
      }
      case Fault::Kind::kFlipByte:
        // An offset past the end leaves the bytes alone, though the answer still counts as
        // faulted.
        if (f->offset < reply.size()) reply[f->offset] ^= 0x5A;
        break;
    }
  }
  Send(std::move(reply), delayMs);
  lastAnswered_ = clean;
  return true;
}

void Peer::DoHangUp() {
  if (hungUp_) return;
  // Set before the callback, so anything sent from inside it is dropped by Send and a nested call
  // returns at once.
  hungUp_ = true;
  if (hangUp_) hangUp_();
}

// ---------------------------------------------------------------------------------------------------------
// Bootloader

BootloaderChip::BootloaderChip(ChipConfig config) : cfg_(std::move(config)) {
  // 0xFF is the erased state, from which CanProgram accepts any data.
  flash.assign(cfg_.flashSize, 0xFF);
  baud_ = cfg_.syncBauds.empty() ? 1200 : cfg_.syncBauds.front();
}

// While waiting for a sync any configured speed will do; after that only the speed agreed so far
// is heard.
bool BootloaderChip::Accepts(unsigned programBaud) const {
  if (state_ == State::kWaitSync)
    return std::find(cfg_.syncBauds.begin(), cfg_.syncBauds.end(), programBaud) != cfg_.syncBauds.end();
  return programBaud == baud_;
}

// The loader has to sit at the very start of XDATA, byte for byte; what follows it is ignored.
// Families without a listed loader give false.
bool BootloaderChip::LoaderPresent() const {
  const std::uint8_t* image = nullptr;
  std::size_t size = 0;
  switch (cfg_.family) {
    case 0x000: case 0x100: image = isp_proto::kLoaderA.data(); size = isp_proto::kLoaderA.size(); break;
    case 0x200: image = isp_proto::kLoaderB.data(); size = isp_proto::kLoaderB.size(); break;
    case 0x300: image = isp_proto::kLoaderC.data(); size = isp_proto::kLoaderC.size(); break;
    case 0x400: case 0x500: image = isp_proto::kLoaderD.data(); size = isp_proto::kLoaderD.size(); break;
    default: return false;
  }
  return xdata.size() >= size && std::equal(image, image + size, xdata.begin());
}

// Adds in 32 bits and keeps the low 16, stopping at the end of flash if n is larger. A blank
// 8192-byte flash sums to 0x1FE000 and gives 0xE000.
std::uint16_t BootloaderChip::Sum16(std::size_t n) const {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < n && i < flash.size(); ++i) s += flash[i];
  return static_cast<std::uint16_t>(s);
}

void BootloaderChip::OnBytes(const std::uint8_t* data, std::size_t n) {
  rx_.insert(rx_.end(), data, data + n);
  // Input may arrive split or joined in any way, so each pass consumes one sync or one frame and
  // looks at state_ afresh, since the previous one may have changed it.
  for (;;) {
    if (state_ == State::kWaitSync) {
      // The programmer box also answers its version query before any sync.
      if (AnswersToolQuery() && rx_.size() >= 4 && rx_[0] == 0x55 && rx_[1] == 0x01 &&
          rx_[2] == 0x44 && rx_[3] == 0x45) {
        // Built by hand because the frame parser is not used before the sync. The state stays
        // kWaitSync, and a sync behind the query in the same buffer is found on the next pass.
        Request q;
        q.header = 0x55;
        q.cmd = 0x44;
        q.raw.assign(rx_.begin(), rx_.begin() + 4);
        rx_.erase(rx_.begin(), rx_.begin() + 4);
        OnRequest(q);
        continue;
      }
      std::size_t end = 0;  // bytes up to and including a recognised sync
      if (cfg_.key == isp_proto::kHeaderFFKey2749) {
        auto it = std::find(rx_.begin(), rx_.end(), isp_proto::kSyncByte2749);
        if (it != rx_.end()) end = static_cast<std::size_t>(it - rx_.begin()) + 1;
      } else if (cfg_.key == isp_proto::kHeaderFFKey2748) {
        // The modulo keeps any configured index within the four cycle values.
        auto it = std::find(rx_.begin(), rx_.end(), isp_proto::kSyncCycle2748[cfg_.cycleIndex2748 % 4]);
        if (it != rx_.end()) end = static_cast<std::size_t>(it - rx_.begin()) + 1;
      } else {
        // Junk before the pattern is skipped, but it is counted in end and so recorded with the
        // sync.
        auto it = std::search(rx_.begin(), rx_.end(), isp_proto::kSyncPattern.begin(), isp_proto::kSyncPattern.end());
        if (it != rx_.end()) end = static_cast<std::size_t>(it - rx_.begin()) + isp_proto::kSyncPattern.size();
      }
      // A match always ends at 1 or later, so 0 can stand for "no sync yet".
      if (end == 0) {
        if (rx_.size() > 2) rx_.erase(rx_.begin(), rx_.end() - 2);  // a pattern may start in the last two
        return;
      }
      const Bytes seen(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(end));
      rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(end));
      // The peer adopts the speed at which the sync arrived. This must precede Answer, because
      // Send uses baud_.
      syncBaud_ = lastBaudSeen();
      baud_ = syncBaud_;
      NoteRequest(kKeySync, seen);
      Bytes answer;
      if (cfg_.longSyncAnswer) answer.push_back(0xAA);
      answer.push_back(isp_proto::kSyncAnswer1);
      answer.push_back(isp_proto::kSyncAnswer2);
      answer.push_back(SyncX());
      // X serves as the status byte here, and checked is false because this answer has no check
      // byte to remake. If nothing was sent, the state stays and a later sync can succeed.
      if (Answer(kKeySync, answer, static_cast<int>(answer.size()) - 1, cfg_.answerDelayMs, false)) {
        state_ = State::kWaitBaudSelect;
        rx_.clear();  // later probes of the same burst are no requests
      }
      continue;
    }
    std::size_t skipped = 0;
    auto r = TakeShortRequest(rx_, headerFF(), &skipped);
    // Stray bytes are tolerated while the baud select is awaited, since the rest of a sync burst
    // may still be coming in.
    if (skipped > 0 && state_ != State::kWaitBaudSelect) Violation("bytes between frames: " + std::to_string(skipped));
    if (!r) return;
    // A frame with a wrong check byte gets no answer, and parsing goes on behind it.
    if (!r->checkOk) {
      Violation("request with a wrong check byte: " + Hex(r->raw));
      continue;
    }
    OnRequest(*r);
    if (hungUp_) return;
  }
}

// Returns to the sync state at the first sync speed. Flash, XDATA and IFB keep their contents, but
// reading must be enabled again in the next session.
void BootloaderChip::OnEnd() {
  ++endFrames;
  state_ = State::kWaitSync;
  baud_ = cfg_.syncBauds.empty() ? 1200 : cfg_.syncBauds.front();
  readEnabled_ = false;
  xdataWritten_ = false;
  rx_.clear();
}

// Walks the session in order: baud select, baud test, then commands. Requests are noted before
// they are checked, so refused ones also show up in Requests().
void BootloaderChip::OnRequest(const Request& r) {
  const int key = ShortKey(r.cmd);
  const std::uint8_t expectHeader = headerFF() ? 0xFF : 0x55;
  // Index 3 is the first data byte of a short reply, after header, length and command; here it
  // holds the status.
  auto status = [&](std::uint8_t st, std::uint8_t header = 0xAA) {
    Answer(key, StatusReply(st, header), 3, cfg_.answerDelayMs);
  };

  if (state_ == State::kWaitBaudSelect) {
    NoteRequest(key, r.raw);
    if (r.cmd != 0x01 || r.data.size() != 1 || r.header != expectHeader) {
      Violation("expected the baud select: " + Hex(r.raw));
      return;
    }
    const std::uint8_t asked = r.data[0];
    // A configured agreeIndex wins over the request. Otherwise index 0 means automatic: with
    // autoIndex 8 the chip agrees on 115200.
    const std::uint8_t agreed = cfg_.agreeIndex >= 0 ? static_cast<std::uint8_t>(cfg_.agreeIndex)
                                                     : (asked == 0 ? cfg_.autoIndex : asked);
    const Bytes reply = ShortReply(0xAA, 0x81, {0x00, agreed});
    // The reply has to leave at the old speed, so the switch comes after it. If the reply was
    // suppressed, speed and state stay and the program can ask again.
    if (!Answer(key, reply, 3, cfg_.answerDelayMs)) return;
    if (agreed <= 12) baud_ = ChipBaud(agreed);
    state_ = State::kWaitBaudTest;
    return;
  }
  if (state_ == State::kWaitBaudTest) {
    NoteRequest(key, r.raw);
    // The whole frame is compared, so header 0x55 is required here even from the header-0xFF
    // chips.
    if (r.raw != Bytes{0x55, 0x01, 0x02, 0x03}) {
      Violation("expected the baud test request: " + Hex(r.raw));
      return;
    }
    // The answer is the bare run 00 to FE, 255 bytes without header or check byte, hence checked
    // is false.
    Bytes pattern(255);
    for (int i = 0; i < 255; ++i) pattern[i] = static_cast<std::uint8_t>(i);
    if (Answer(key, pattern, -1, cfg_.answerDelayMs, false)) state_ = State::kReady;
    return;
  }

  // kReady
  NoteRequest(key, r.raw);
  const bool repeatsAllowed = r.cmd == 0x07 ||  // end frames have no answer
                              (r.cmd == 0x06 && r.data.size() > 1 && (r.data[0] == 0x04 || r.data[0] == 0x03) &&
                               cfg_.family >= 0x200 && cfg_.family <= 0x500);  // loader block 0, twice by design
  CheckDuplicate(r.raw, repeatsAllowed);
  switch (r.cmd) {
    case 0x04: {  // program set-up
      const bool four = cfg_.family == 0x500;
      // Family 0x500 sends a 4-byte length where the others send 2, which makes both of its forms
      // two bytes longer.
      const std::size_t plain = four ? 19 : 17, encrypted = four ? 48 : 46;
      if (r.header != 0x55 || (r.data.size() != plain && r.data.size() != encrypted)) {
        Violation("set-up of a wrong length: " + Hex(r.raw));
        return;
      }
      const std::uint16_t model = static_cast<std::uint16_t>((r.data[0] << 8) | r.data[1]);
      setupLength = GetBE(r.data.data() + 3, four ? 4 : 2);
      // A different model is a valid request that gets status 1, not a violation; setupLength has
      // been stored by then.
      status(model == cfg_.model ? 0 : 0x01);
      return;
    }
    case 0x05: {  // erase
      if (r.data.size() == 5 && r.data[0] == 0x28) {
        if (r.data[1] != isp_proto::kEraseMarker) Violation("erase without its marker: " + Hex(r.raw));
        // A nonzero third byte erases everything. Otherwise the last two bytes count 128-byte
        // blocks: 0x0040 is 64 blocks, or 8192 bytes. A larger count stops at the end of flash.
        const std::size_t n = r.data[2] ? flash.size()
                                        : std::min<std::size_t>(flash.size(), GetBE(r.data.data() + 3, 2) * 128u);
        std::fill(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(n), 0xFF);
        status(0);
      } else if (r.data.size() == 1 && (r.data[0] == 0x04 || (headerFF() && r.data[0] == 0x01))) {
        // XDATA is cleared to 0, not 0xFF. A loader held there is gone, so LoaderPresent fails
        // until it is written again.
        std::fill(xdata.begin(), xdata.end(), 0x00);
        status(0);
      } else if (r.data.size() == 1 && r.data[0] == 0x2B) {
        std::fill(ifb.begin(), ifb.end(), 0xFF);
        status(0);
      } else {
        Violation("erase of an unknown region: " + Hex(r.raw));
      }
      return;
    }
    case 0x06: {  // write block
      const int w = AddressWidth();
      // Region, address, the length byte 0x80 and 128 data bytes: 133 bytes in all with a 3-byte
      // address.
      if (r.data.size() != static_cast<std::size_t>(1 + w + 1 + 128) || r.data[1 + w] != 0x80) {
        Violation("write block of a wrong layout: " + Hex(r.raw));
        return;
      }
      const std::uint8_t region = r.data[0];
      const std::uint32_t addr = GetBE(r.data.data() + 1, w);
      const std::uint8_t* d = r.data.data() + 2 + w;
      Bytes* mem = nullptr;
      if (region == 0x04 || region == 0x03) mem = &xdata;
      if (region == 0x28) mem = &flash;
      if (region == 0x2B) mem = &ifb;
      if (!mem || addr % 128 != 0 || addr + 128 > mem->size()) {
        Violation("write outside the region: " + Hex(r.raw));
        return;
      }
      // Only flash has to be erased before a write; XDATA and IFB are simply overwritten.
      if (mem == &flash && !CanProgram(mem->data() + addr, d, 128)) {
        status(kNotBlank);
        return;
      }
      std::copy_n(d, 128, mem->begin() + addr);
      if (mem == &xdata) xdataWritten_ = true;
      status(0);
      return;
    }
    case 0x07:  // end: no answer
      if (r.data.size() != 0) Violation("end frame with data: " + Hex(r.raw));
      // The call is virtual: the programmer box turns the end frame after a download into its
      // hand-over.
      OnEnd();
      return;
    case 0x08: {  // read
      if (headerFF()) {
        if (r.header != 0xFF || r.data.size() != 4 || r.data[0] != 0x01 || r.data[3] != 0x80) {
          Violation("read of a wrong layout: " + Hex(r.raw));
          return;
        }
        const std::uint32_t addr = GetBE(r.data.data() + 1, 2);
        // A read before the read enable command is recorded and left unanswered.
        if (!readEnabled_ || addr + 128 > flash.size()) {
          Violation("read not allowed: " + Hex(r.raw));
          return;
        }
        Bytes d{0x00, 0x01, 0x80};
        d.insert(d.end(), flash.begin() + addr, flash.begin() + addr + 128);
        Answer(key, ShortReply(0xFF, 0x82, d), -1, cfg_.answerDelayMs);
        return;
      }
      if (r.data.size() != 5) {
        Violation("read of a wrong layout: " + Hex(r.raw));
        return;
      }
      // Handled ahead of the read enable check, so the checksum can be had without enabling reads.
      if (r.data[0] == 0x43) {  // checksum of the whole flash, K KB
        // The fifth byte counts units of 1024 bytes: 8 covers 8192 bytes.
        const std::uint16_t sum = Sum16(static_cast<std::size_t>(r.data[4]) * 1024);
        Bytes rep{0xAA, 0x06, 0x82, 0x00, 0x43, 0x00, static_cast<std::uint8_t>(sum >> 8),
                  static_cast<std::uint8_t>(sum), 0x00};
        rep.back() = WireXor(rep.data(), rep.size());
        Answer(key, rep, -1, cfg_.answerDelayMs);
        return;
      }
      const std::uint8_t region = r.data[0];
      // The read address has 3 bytes here for every family, also for 0x500, whose write address
      // has 4.
      const std::uint32_t addr = GetBE(r.data.data() + 1, 3);
      const Bytes* mem = region == 0x28 ? &flash : region == 0x2B ? &ifb : region == 0x04 ? &xdata : nullptr;
      if (!readEnabled_ || r.data[4] != 0x80 || !mem || addr + 128 > mem->size()) {
        Violation("read not allowed: " + Hex(r.raw));
        return;
      }
      // Recorded as a violation, but the data is still sent, so the run goes on.
      if (cfg_.family >= 0x200 && cfg_.family <= 0x500 && !LoaderPresent()) Violation("read without the loader");
      Bytes d{0x00, region, 0x80};
      d.insert(d.end(), mem->begin() + addr, mem->begin() + addr + 128);
      Answer(key, ShortReply(0xAA, 0x82, d), -1, cfg_.answerDelayMs);
      return;
    }
    case 0x09:  // read enable
      if (r.data.size() != 1 || r.data[0] != isp_proto::kReadEnableByte || r.header != expectHeader) {
        Violation("read enable of a wrong layout: " + Hex(r.raw));
        return;
      }
      readEnabled_ = true;
      status(0, headerFF() ? 0xFF : 0xAA);
      return;
    case 0x0A: {  // erase page
      std::uint8_t p;
      if (headerFF()) {
        if (r.data.size() != 2) return Violation("erase page of a wrong layout: " + Hex(r.raw));
        p = r.data[0];
      } else {
        if (r.data.size() != 4 || r.data[1] != 0 || r.data[3] != 0)
          return Violation("erase page of a wrong layout: " + Hex(r.raw));
        p = r.data[2];
      }
      // One page is 1 KB while p counts 256-byte steps, so p must be a multiple of 4: p = 8 erases
      // 0x0800 to 0x0BFF.
      const std::size_t start = static_cast<std::size_t>(p) * 256;  // middle address byte
      if (p % 4 != 0 || start >= flash.size()) return Violation("erase page outside the flash: " + Hex(r.raw));
      std::fill(flash.begin() + start, flash.begin() + std::min(flash.size(), start + 1024), 0xFF);
      status(0);
      return;
    }
    case 0x03: {  // jump to SRAM
      if (r.data.size() != 3 || r.data[0] != 0x00 || r.data[1] != 0x80 || (r.data[2] != 0x08 && r.data[2] != 0x0B)) {
        Violation("jump of a wrong layout: " + Hex(r.raw));
        return;
      }
      // 08 runs what was just written to XDATA; 0B runs what XDATA holds after it was read.
      if (r.data[2] == 0x08 && !xdataWritten_) Violation("jump with nothing written to XDATA");
      Bytes rep = StatusReply(0);
      // For this family the started code reports the flash checksum on its own, so that frame is
      // joined to the status reply.
      if (cfg_.family == 0x000 && r.data[2] == 0x08) {
        const std::uint16_t sum = Sum16(flash.size());
        Bytes report{0xAA, 0x06, 0x82, 0x00, 0x43, 0x00, static_cast<std::uint8_t>(sum >> 8),
                     static_cast<std::uint8_t>(sum), 0x00};
        report.back() = WireXor(report.data(), report.size());
        rep.insert(rep.end(), report.begin(), report.end());
      }
      // checked is false because the buffer may hold two frames; one check byte computed over both
      // would overwrite that of the second.
      Answer(key, rep, 3, cfg_.answerDelayMs, false);
      return;
    }
    default:
      Violation("unknown command: " + Hex(r.raw));
      return;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Programmer box

ProgrammerBox::ProgrammerBox(ChipConfig config) : BootloaderChip(std::move(config)) {
  target.assign(cfg_.flashSize, 0xFF);
}

void ProgrammerBox::OnRequest(const Request& r) {
  // Answered in any state, before the sync too, with two frames in one send: version, then serial
  // number. Version 516 travels as 02 04.
  if (r.cmd == 0x44) {
    NoteRequest(ShortKey(0x44), r.raw);
    Bytes rep = ShortReply(0xAA, 0x82, {static_cast<std::uint8_t>(version >> 8), static_cast<std::uint8_t>(version)});
    const Bytes sn = ShortReply(0xAA, 0x82, {static_cast<std::uint8_t>(serial >> 24), static_cast<std::uint8_t>(serial >> 16),
                                             static_cast<std::uint8_t>(serial >> 8), static_cast<std::uint8_t>(serial)});
    rep.insert(rep.end(), sn.begin(), sn.end());
    Answer(ShortKey(0x44), rep, -1, cfg_.answerDelayMs, false);
    return;
  }
  if (state_ == State::kReady && r.cmd == 0x0F) {
    NoteRequest(ShortKey(0x0F), r.raw);
    const bool four = cfg_.family == 0x500;
    if (r.data.size() != (four ? 27u : 25u) || r.data[four ? 14 : 12] != 0x56) {
      Violation("box verify of a wrong layout: " + Hex(r.raw));
      return;
    }
    const std::uint32_t want = GetBE(r.data.data() + 2, 4);
    std::uint32_t sum = 0;
    for (std::uint8_t b : target) sum += b;
    // The expected value is the byte sum plus twice the size plus 1. A blank 8192-byte target
    // gives 0x1FE000 + 0x4000 + 1 = 0x202001.
    sum += 2u * static_cast<std::uint32_t>(target.size()) + 1u;
    const std::uint8_t result = verifyResult >= 0 ? static_cast<std::uint8_t>(verifyResult) : (sum == want ? 0 : 1);
    // The result has its own key, so a fault can hit it apart from the request. The empty entry
    // raises that key's count for Answer.
    NoteRequest(kKeyBoxVerify, {});
    Answer(kKeyBoxVerify, ShortReply(0xAA, 0x43, {0x00, 0x00, result}), 5, stepDelayMs);
    return;
  }
  // The cancel gets no answer. Reports already scheduled cannot be withdrawn; they see the flags
  // when they fire and do nothing.
  if (r.cmd == 0x10) {
    NoteRequest(ShortKey(0x10), r.raw);
    cancelled = true;
    reporting_ = false;  // the end frame that follows the cancel ends the session
    return;
  }
  // A block for region 0x28 marks a download, which makes the next end frame a hand-over instead
  // of the end of the session.
  if (state_ == State::kReady && r.cmd == 0x06 && r.data.size() > 0 && r.data[0] == 0x28) downloaded_ = true;
  BootloaderChip::OnRequest(r);
}

void ProgrammerBox::OnEnd() {
  if (!downloaded_) return BootloaderChip::OnEnd();
  // The hand-over: the box stays at the run's speed while it programs its target and reports.
  ++endFrames;
  // Cleared so that a further end frame without a new download closes the session normally.
  downloaded_ = false;
  reporting_ = true;
  cancelled = false;
  if (!script.empty()) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      // Report i fires after (i + 1) steps: 20, 40, 60 ms at the default. The callback holds this
      // and reads script when it fires, so the box must still exist and the script must not have
      // shrunk.
      After(stepDelayMs * static_cast<unsigned>(i + 1), [this, i] {
        if (cancelled || hungUp_ || !reporting_) return;
        const auto [step, st] = script[i];
        if (step == 0x8C)
          Send(ShortReply(0xAA, 0x8C, {0x00, 0x00, st}));
        else
          Send(ShortReply(0xAA, 0x80, {st, 0x00, step}));
      });
    }
    // Scripted reports go through Send, so they are neither counted nor faulted, and they do not
    // end the session: speed and state stay until an end frame arrives.
    return;
  }
  for (int i = 0; i < 6; ++i) After(stepDelayMs * static_cast<unsigned>(i + 1), [this, i] { Report(i); });
}

// The base OnEnd counts an end frame again, so the count is lowered first: 1 goes to 0 and back to
// 1.
void ProgrammerBox::EndReports() {
  reporting_ = false;
  --endFrames;  // counted at the hand-over already
  BootloaderChip::OnEnd();
}

void ProgrammerBox::Report(int index) {
  if (cancelled || hungUp_ || !reporting_) return;
  static constexpr int kSteps[6] = {0, 2, -50, -100, 3, 4};  // negative: a percentage report
  const int step = kSteps[index];
  if (step < 0) {
    Send(ShortReply(0xAA, 0x8C, {0x00, 0x00, static_cast<std::uint8_t>(-step)}));
    return;
  }
  // Copied before the step 3 report goes out, so a program that has seen the report finds the
  // target written.
  if (step == 3) target = flash;  // the box writes its program into the target
  // The box reports unasked, but noting the step as a request gives Answer an occurrence to match,
  // so a fault can be aimed at one step.
  NoteRequest(kKeyBoxStep + step, {});
  Answer(kKeyBoxStep + step, ShortReply(0xAA, 0x80, {0x00, 0x00, static_cast<std::uint8_t>(step)}), 3);
  // lastFaulted_ belongs to the answer just made: a damaged or suppressed report ends the sequence
  // as the last step does, while a merely late one lets it continue.
  if (step == 4 || lastFaulted_) EndReports();
}

// ---------------------------------------------------------------------------------------------------------
// Family 0x800

Downloader800::Downloader800(DownloaderConfig config) : cfg_(std::move(config)) {
  // A pattern that is not blank makes a change to the boot area visible: it starts B0, BD. The
  // copy in bootArea keeps the original for comparison.
  for (std::size_t i = 0; i < 0x1000; ++i) flash[i] = static_cast<std::uint8_t>(0xB0 ^ (i * 13));
  bootArea.assign(flash.begin(), flash.begin() + 0x1000);
  baud_ = 1200;
}

bool Downloader800::Accepts(unsigned programBaud) const { return programBaud == 1200 || programBaud == 115200; }

void Downloader800::OnBytes(const std::uint8_t* data, std::size_t n) {
  const unsigned speed = lastBaudSeen();
  // A half-received frame from the other speed cannot be completed, so it is dropped. baud_ then
  // follows the program, and replies go out at the speed it is using.
  if (speed != baud_) rx_.clear();
  baud_ = speed;
  rx_.insert(rx_.end(), data, data + n);
  // The speed alone decides who is addressed: the downloader's link at 1200, the chip behind it
  // otherwise.
  if (speed == 1200) {
    OnLinkBytes();
    return;
  }
  for (;;) {
    std::size_t skipped = 0;
    auto r = TakeLongRequest(rx_, &skipped);
    if (skipped) Violation("bytes between frames: " + std::to_string(skipped));
    if (!r) return;
    if (!r->checkOk) {
      Violation("request with a wrong check byte: " + Hex(r->raw));
      continue;
    }
    OnChipRequest(*r);
    if (hungUp_) return;
  }
}

void Downloader800::OnLinkBytes() {
  for (;;) {
    std::size_t skipped = 0;
    auto r = TakeShortRequest(rx_, false, &skipped);
    if (skipped) Violation("bytes between frames: " + std::to_string(skipped));
    if (!r) return;
    if (!r->checkOk || r->cmd != 0x22 || !r->data.empty()) {
      Violation("not a link probe at 1200 baud: " + Hex(r->raw));
      continue;
    }
    ++probes;
    NoteRequest(kKeyLink, r->raw);
    // With answerAtProbe 3, probes 1 and 2 stay unanswered and the third gets the reply. Once
    // linked, probes are still counted but not answered.
    if (linked_ || cfg_.answerAtProbe <= 0 || probes < cfg_.answerAtProbe) continue;
    const Bytes reply = ShortReply(0xAA, cfg_.linkCode, {});
    // Index 2 is the command byte, which carries the link code in this reply. A code other than
    // 0x80 leaves linked_ false, so each later probe is answered again.
    if (Answer(kKeyLink, reply, 2, cfg_.answerDelayMs)) linked_ = cfg_.linkCode == 0x80;
  }
}

void Downloader800::OnChipRequest(const Request& r) {
  const int key = LongKey(r.cmd);
  NoteRequest(key, r.raw);
  CheckDuplicate(r.raw, r.cmd == 0x02);  // the end command goes out twice on the success path
  // Long replies have a 2-byte length, so their first data byte is at index 4.
  auto status = [&](std::uint8_t st) { Answer(key, LongReply(0x80, {st}), 4, cfg_.answerDelayMs); };
  auto chipInfo = [&] {
    Bytes d{static_cast<std::uint8_t>(cfg_.model >> 8), static_cast<std::uint8_t>(cfg_.model)};
    // The name field is always 11 bytes: a shorter name is padded with zeros, a longer one is cut.
    for (std::size_t i = 0; i < 11; ++i) d.push_back(i < cfg_.name.size() ? static_cast<std::uint8_t>(cfg_.name[i]) : 0);
    Answer(key, LongReply(0x82, d), 4, cfg_.answerDelayMs);
  };
  switch (r.cmd) {
    case 0x01:
      if (!r.data.empty()) Violation("sync with data: " + Hex(r.raw));
      Answer(key, LongReply(0x80, {cfg_.syncStatus}), 4, cfg_.answerDelayMs);
      return;
    case 0x03:
      if (!r.data.empty()) Violation("chip information with data: " + Hex(r.raw));
      chipInfo();
      return;
    case 0x05:
      // The erase starts behind the 4 KB boot area, which keeps its contents.
      std::fill(flash.begin() + 0x1000, flash.end(), 0xFF);
      status(0);
      return;
    case 0x06: {
      // A 3-byte address, the length 02 00 (512) and 512 data bytes make 517.
      if (r.data.size() != 517 || r.data[3] != 0x02 || r.data[4] != 0x00) {
        Violation("write block of a wrong layout: " + Hex(r.raw));
        return;
      }
      const std::uint32_t addr = GetBE(r.data.data(), 3);
      // Unlike the other refused writes with a violation, this one is also answered, with status
      // 1.
      if (addr < 0x1000) {
        Violation("write into the boot area: " + Hex(r.raw));
        status(1);
        return;
      }
      if (addr % 512 != 0 || addr + 512 > flash.size()) {
        Violation("write outside the flash: " + Hex(r.raw));
        return;
      }
      if (!CanProgram(flash.data() + addr, r.data.data() + 5, 512)) {
        status(kNotBlank);
        return;
      }
      std::copy_n(r.data.data() + 5, 512, flash.begin() + addr);
      status(0);
      return;
    }
    case 0x07: {
      if (r.data.size() != 6) {
        Violation("verify of a wrong layout: " + Hex(r.raw));
        return;
      }
      const std::uint32_t s = GetBE(r.data.data(), 3), e = GetBE(r.data.data() + 3, 3);
      // The end address is exclusive, so it may equal the flash size, and s equal to e is an empty
      // range with sum 1.
      if (s < 0x1000 || e < s || e > flash.size()) {
        Violation("verify of a wrong range: " + Hex(r.raw));
        return;
      }
      std::uint32_t sum = 0;
      for (std::uint32_t i = s; i < e; ++i) sum += flash[i];
      // Same rule as the box verify: 512 blank bytes give 130560 + 1024 + 1 = 0x20201.
      sum += 2 * (e - s) + 1;
      Bytes d(r.data.begin(), r.data.end());
      PutBE(d, sum, 4);
      Answer(key, LongReply(0x83, d), -1, cfg_.answerDelayMs);
      return;
    }
    case 0x08: {
      if (r.data.size() != 5 || r.data[3] != 0x02 || r.data[4] != 0x00) {
        Violation("read of a wrong layout: " + Hex(r.raw));
        return;
      }
      const std::uint32_t addr = GetBE(r.data.data(), 3);
      if (addr < 0x1000 || addr % 512 != 0 || addr + 512 > flash.size()) {
        Violation("read outside the program area: " + Hex(r.raw));
        return;
      }
      // The reply repeats the address and length from the request ahead of the 512 data bytes.
      Bytes d(r.data.begin(), r.data.end());
      d.insert(d.end(), flash.begin() + addr, flash.begin() + addr + 512);
      Answer(key, LongReply(0x84, d), -1, cfg_.answerDelayMs);
      return;
    }
    case 0x0A:
      if (r.data.size() != 16) {
        Violation("init IC of a wrong layout: " + Hex(r.raw));
        return;
      }
      std::copy(r.data.begin(), r.data.end(), initBlock.begin());
      if (cfg_.keepModelOnInit) {
        chipInfo();
        return;
      }
      // Bytes 3 and 4 of the block become the model and bytes 5 to 15 the name, so the information
      // sent back already shows the new identity.
      cfg_.model = static_cast<std::uint16_t>((initBlock[3] << 8) | initBlock[4]);
      cfg_.name.assign(initBlock.begin() + 5, initBlock.begin() + 16);
      while (!cfg_.name.empty() && cfg_.name.back() == '\0') cfg_.name.pop_back();
      chipInfo();
      return;
    case 0x02:
      status(0);
      // Link probes are answered again from here on. The probe count is not reset, so a threshold
      // already reached lets the next probe through at once.
      linked_ = false;
      return;
    default:
      Violation("unknown command: " + Hex(r.raw));
      return;
  }
}

}  // namespace chipsim
