/*
 * Plays a programmer that is reached through HID reports. A 65-byte output report is decrypted,
 * logged and, unless an injected fault takes over, given to the handler registered for its first
 * byte. The handler reads its fields through a FieldReader, changes the shared ProgrammerState and
 * returns an answer, which is encrypted and queued as a 64-byte input report after a delay. One
 * mutex guards state, handlers, faults and logs; it is held while a handler runs, so a handler
 * must not call a method that locks it. Malformed requests are added to an error list that tests
 * can read.
 */
#include "tests/sim/programmer/sim_programmer.h"

#include <algorithm>
#include <utility>

namespace sim {

namespace {
constexpr std::size_t kPayload = 64;
constexpr std::size_t kWireFrame = 65;
// The largest data piece that fits a request: 64 bytes less the command byte, a 4-byte address and
// a length byte.
constexpr std::size_t kMaxPiece = 58;
}  // namespace

// Reading past the end records an error and yields 0 instead of stopping, so a handler runs to its
// end even on a short request.
std::uint8_t FieldReader::U8() {
  if (at_ >= plain_.size()) {
    Error("request ends before its fields");
    return 0;
  }
  return plain_[at_++];
}

std::uint16_t FieldReader::U16() {
  // Read in its own statement, because the operands of | have no fixed order and the low byte
  // comes first on the wire: 34 12 gives 0x1234.
  const std::uint16_t lo = U8();
  return std::uint16_t(lo | U8() << 8);
}

std::uint32_t FieldReader::U32() {
  const std::uint32_t lo = U16();
  return lo | std::uint32_t(U16()) << 16;
}

Report FieldReader::Take(std::size_t n) {
  Report out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(U8());
  return out;
}

// Consumes the full width whatever the text length, so the next field stays aligned. With width 4,
// the bytes A, B, 0, C give AB and one error; text filling the whole width needs no terminator.
std::string FieldReader::Padded(std::size_t width) {
  std::string text;
  bool ended = false;
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint8_t c = U8();
    if (c == 0) {
      ended = true;
    } else if (ended) {
      Error("text field has bytes after its terminator");
    } else {
      text.push_back(char(c));
    }
  }
  return text;
}

// Call after the last field: the remaining bytes must be zero padding. Only the first offending
// byte is reported.
void FieldReader::End() {
  for (std::size_t i = at_; i < plain_.size(); ++i) {
    if (plain_[i] != 0) {
      Error("command 0x" + std::to_string(plain_[0]) + ": nonzero byte at offset " + std::to_string(i) +
            " beyond its fields");
      return;
    }
  }
}

void FieldReader::Error(const std::string& text) { errors_.push_back(text); }

SimProgrammer::SimProgrammer() : key(TeaLeKeyFromHex(kFirmwareReportKey)) {
  vendorId = 0xF5E7;
  productId = 0x0125;
  serialNumber = L"20240001";
  manufacturer = L"ZEMRIK";
  product = L"ZEMRIK Tool";
  InstallBaseHandlers();
}

Report SimProgrammer::Answer(std::uint8_t command, std::uint8_t status) {
  Report r(kPayload, 0);
  r[0] = command;
  r[1] = status;
  return r;
}

void SimProgrammer::SetHandler(std::uint8_t command, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[command] = std::move(handler);
}

void SimProgrammer::AddFault(std::uint8_t command, Fault fault, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Faults queue up per command and each request with that command uses up one, in the order
  // added; other commands leave them alone.
  for (int i = 0; i < times; ++i) faults_[command].push_back(fault);
}

void SimProgrammer::InjectStatus(std::uint8_t command, std::uint8_t s, int times) {
  AddFault(command, {Fault::kStatus, s}, times);
}
void SimProgrammer::InjectWrongEcho(std::uint8_t command, std::uint8_t echo, int times) {
  AddFault(command, {Fault::kWrongEcho, echo}, times);
}
void SimProgrammer::InjectShortCount(std::uint8_t command, std::uint8_t taken, int times) {
  AddFault(command, {Fault::kShortCount, taken}, times);
}
void SimProgrammer::InjectSilence(std::uint8_t command, int times) { AddFault(command, {Fault::kSilence, 0}, times); }
void SimProgrammer::InjectLateReply(std::uint8_t command, int delayMs, int times) {
  AddFault(command, {Fault::kLate, delayMs}, times);
}

void SimProgrammer::SetReplyDelay(std::uint8_t command, int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyDelays_[command] = delayMs;
}

void SimProgrammer::SetDefaultReplyDelay(int delayMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultReplyDelay_ = delayMs;
}

std::vector<SimProgrammer::Decoded> SimProgrammer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<SimProgrammer::Decoded> SimProgrammer::RequestsFor(std::uint8_t command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Decoded> out;
  std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
               [&](const Decoded& d) { return d.command == command; });
  return out;
}

void SimProgrammer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

std::vector<std::string> SimProgrammer::ProtocolErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::vector<std::string> SimProgrammer::TakeProtocolErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Hands over the errors and empties the list under one lock, so no error is lost or returned
  // twice.
  return std::exchange(errors_, {});
}

void SimProgrammer::OnOutputReport(const Report& frame) {
  Report answer;
  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reports of the wrong size or id are dropped here: they get no answer, are not logged as
    // requests and use up no fault.
    if (frame.size() != kWireFrame) {
      errors_.push_back("output report of " + std::to_string(frame.size()) + " bytes");
      return;
    }
    if (frame[0] != 0) {
      errors_.push_back("output report id " + std::to_string(frame[0]));
      return;
    }
    Report plain(frame.begin() + 1, frame.end());
    TeaLeDecrypt(plain.data(), plain.size(), key);
    const std::uint8_t command = plain[0];
    requests_.push_back({command, plain, frame});

    std::optional<Fault> fault;
    auto f = faults_.find(command);
    if (f != faults_.end() && !f->second.empty()) {
      fault = f->second.front();
      f->second.erase(f->second.begin());
    }
    // Silence and an injected status skip the handler, so the programmer's state stays unchanged.
    // The other fault kinds let it run, and its changes remain even if the answer is late or has a
    // wrong echo.
    if (fault && fault->kind == Fault::kSilence) return;
    if (fault && fault->kind == Fault::kStatus) {
      answer = Answer(command, std::uint8_t(fault->value));
    } else {
      auto h = handlers_.find(command);
      if (h == handlers_.end()) {
        errors_.push_back("unknown command " + std::to_string(command));
        answer = Answer(command, status::kInvalid);
      } else {
        FieldReader in(plain, errors_);
        Call call{in, state_, std::nullopt};
        if (fault && fault->kind == Fault::kShortCount) call.shortCount = std::uint8_t(fault->value);
        answer = h->second(call);
      }
    }
    // A handler can return an empty report to leave the request unanswered.
    if (answer.empty()) return;
    answer.resize(kPayload, 0);
    if (fault && fault->kind == Fault::kWrongEcho) answer[0] = std::uint8_t(fault->value);
    if (fault && fault->kind == Fault::kLate) delay = fault->value;
    auto d = replyDelays_.find(command);
    // A late fault adds to the normal delay: 500 on top of a reply delay of 20 gives 520. A delay
    // set for the command replaces the default, even when it is 0.
    delay += d != replyDelays_.end() ? d->second : defaultReplyDelay_;
    TeaLeEncrypt(answer.data(), answer.size(), key);
  }
  // Sent after the mutex is released, so the bus lock is not taken while this one is held.
  SendInputReport(std::move(answer), delay);
}

// Writes handlers_ without the lock because only the constructor is meant to run it, before the
// object is shared. The handlers read their fields and call End before refusing a request, so
// malformed ones are recorded even when the answer is an error status.
void SimProgrammer::InstallBaseHandlers() {
  handlers_[cmd::kInfo] = [](Call& c) {
    const std::uint8_t selector = c.in.U8();
    c.in.End();
    Report r(kPayload, 0);
    r[0] = cmd::kInfo;
    auto putText = [&](std::size_t at, const std::string& text) {
      // Clips the text to the space behind its length byte: 62 characters at offset 1, 60 at
      // offset 3.
      const std::size_t n = std::min(text.size(), kPayload - at - 1);
      r[at] = std::uint8_t(n);
      std::copy_n(text.begin(), n, r.begin() + at + 1);
    };
    if (selector == 4) {
      putText(1, c.state.versionText);
    } else if (selector == 6) {
      r[1] = 0x5A;  // not examined by the host
      r[2] = c.state.versionType;
      if (c.state.versionType == 3) putText(3, c.state.vendorText);
    } else if (selector == 7) {
      putText(1, c.state.altSerialText);
    } else {
      c.in.Error("ID_Info selector " + std::to_string(selector));
    }
    return r;
  };

  handlers_[cmd::kConnect] = [](Call& c) {
    const std::uint32_t code = c.in.U32();
    const std::string name = c.in.Padded(16);
    const std::string internal = c.in.Padded(16);
    c.in.End();
    ProgrammerState& s = c.state;
    s.connected = true;
    s.chipCode = code;
    s.chipName = name;
    s.internalName = internal;
    Report r = Answer(cmd::kConnect, status::kOk);
    // A nonzero reportedFlashSize overrides the real size in the answer only; range checks
    // elsewhere still use targetFlash.
    const std::uint32_t size = s.reportedFlashSize ? s.reportedFlashSize : std::uint32_t(s.targetFlash.size());
    r[2] = std::uint8_t(s.connectInfo);
    r[3] = std::uint8_t(s.connectInfo >> 8);
    for (int i = 0; i < 4; ++i) r[4 + i] = std::uint8_t(size >> (8 * i));
    r[8] = std::uint8_t(s.unitSizeMode0);
    r[9] = std::uint8_t(s.unitSizeMode0 >> 8);
    r[10] = std::uint8_t(s.unitSizeMode1);
    r[11] = std::uint8_t(s.unitSizeMode1 >> 8);
    return r;
  };

  handlers_[cmd::kDisconnect] = [](Call& c) {
    c.in.End();
    c.state.connected = false;
    return Answer(cmd::kDisconnect, status::kOk);
  };

  handlers_[cmd::kErase] = [](Call& c) {
    const std::uint8_t mode = c.in.U8();
    const std::uint32_t address = c.in.U32();
    const std::uint16_t count = c.in.U16();
    c.in.End();
    ProgrammerState& s = c.state;
    if (!s.connected) return Answer(cmd::kErase, status::kNotConnected);
    // A full erase ignores address and count, so neither is checked.
    if (mode == 2) {
      std::fill(s.targetFlash.begin(), s.targetFlash.end(), 0xFF);
      return Answer(cmd::kErase, status::kOk);
    }
    const std::uint32_t unit = mode == 0 ? s.unitSizeMode0 : mode == 1 ? s.unitSizeMode1 : 0;
    if (unit == 0 || address % unit != 0) return Answer(cmd::kErase, status::kInvalid);
    // Computed in 64 bits so that a large address cannot wrap past the range check. With a unit of
    // 1024, address 2048 and count 3 end at 5120.
    const std::uint64_t end = std::uint64_t(address) + std::uint64_t(count) * unit;
    if (end > s.targetFlash.size()) return Answer(cmd::kErase, status::kOutOfRange);
    std::fill(s.targetFlash.begin() + address, s.targetFlash.begin() + end, 0xFF);
    return Answer(cmd::kErase, status::kOk);
  };

  handlers_[cmd::kCacheWrite] = [](Call& c) {
    const std::uint32_t offset = c.in.U32();
    const std::uint8_t n = c.in.U8();
    if (n > kMaxPiece) c.in.Error("ID_WriteCache of " + std::to_string(n) + " bytes");
    // An oversized length is recorded as an error and cut to 58, so the handler does not read
    // beyond the request.
    const Report data = c.in.Take(std::min<std::size_t>(n, kMaxPiece));
    c.in.End();
    ProgrammerState& s = c.state;
    if (std::uint64_t(offset) + data.size() > s.cache.size()) return Answer(cmd::kCacheWrite, status::kOutOfRange);
    // An injected short count stores only the first bytes and reports that number: 58 sent with a
    // count of 20 stores 20 and answers 20 in byte 2.
    const std::size_t taken = c.shortCount ? std::min<std::size_t>(*c.shortCount, data.size()) : data.size();
    std::copy_n(data.begin(), taken, s.cache.begin() + offset);
    Report r = Answer(cmd::kCacheWrite, status::kOk);
    r[2] = std::uint8_t(taken);
    return r;
  };

  handlers_[cmd::kProgram] = [](Call& c) {
    const std::uint32_t address = c.in.U32();
    if (c.in.U32() != 0) c.in.Error("ID_WriteTgtFlash: bytes 5-8 are not zero");
    const std::uint16_t length = c.in.U16();
    c.in.End();
    ProgrammerState& s = c.state;
    if (!s.connected) return Answer(cmd::kProgram, status::kNotConnected);
    // The data comes from the start of the cache, so both the cache and the target range must hold
    // length bytes. The loop then ANDs them in: 0xF0 over 0x3C leaves 0x30.
    if (length > s.cache.size() || std::uint64_t(address) + length > s.targetFlash.size()) {
      return Answer(cmd::kProgram, status::kOutOfRange);
    }
    // Programming only clears bits: an unerased cell keeps its zeros.
    for (std::size_t i = 0; i < length; ++i) s.targetFlash[address + i] &= s.cache[i];
    return Answer(cmd::kProgram, status::kOk);
  };

  handlers_[cmd::kVerify] = [](Call& c) {
    const std::uint32_t address = c.in.U32();
    const std::uint8_t n = c.in.U8();
    if (n > kMaxPiece) c.in.Error("ID_VerifyTgtFlash of " + std::to_string(n) + " bytes");
    const Report data = c.in.Take(std::min<std::size_t>(n, kMaxPiece));
    c.in.End();
    ProgrammerState& s = c.state;
    if (!s.connected) return Answer(cmd::kVerify, status::kNotConnected);
    if (std::uint64_t(address) + data.size() > s.targetFlash.size()) return Answer(cmd::kVerify, status::kOutOfRange);
    const bool same = std::equal(data.begin(), data.end(), s.targetFlash.begin() + address);
    return Answer(cmd::kVerify, same ? status::kOk : status::kVerifyFailed);
  };

  handlers_[cmd::kScreen] = [](Call& c) {
    const std::uint8_t sub = c.in.U8();
    std::uint32_t value = 0;
    if (sub == 1) {
      value = c.in.U32();
    } else if (sub >= 2 && sub <= 4) {
      value = c.in.U8();
    } else if (sub != 0) {
      // The unknown sub-command has no known fields, so any nonzero byte after it is recorded as
      // well.
      c.in.End();
      return Answer(cmd::kScreen, status::kInvalid);
    }
    c.in.End();
    c.state.screen.push_back({sub, value});
    return Answer(cmd::kScreen, status::kOk);
  };

  handlers_[cmd::kPower] = [](Call& c) {
    const std::uint8_t sub = c.in.U8();
    c.in.End();
    ProgrammerState& s = c.state;
    Report r = Answer(cmd::kPower, status::kOk);
    switch (sub) {
      case 0:
        // This sub-command puts its result where the status normally goes, so 1 means powered
        // here.
        r[1] = s.powered ? 1 : 0;
        break;
      case 1:
        s.powered = true;
        break;
      case 2:
        s.powered = false;
        break;
      case 3: {
        const std::uint32_t v = s.powered ? s.voltageHundredths : 0;
        // The value also overwrites the status byte, low byte first: 330 is sent as 4A 01 00 00,
        // and an unpowered target reads 0.
        for (int i = 0; i < 4; ++i) r[1 + i] = std::uint8_t(v >> (8 * i));
        break;
      }
      default:
        r[1] = status::kInvalid;
    }
    return r;
  };

  handlers_[cmd::kEvent] = [](Call& c) {
    const std::uint8_t event = c.in.U8();
    c.in.End();
    if (event != 1 && event != 2) return Answer(cmd::kEvent, status::kInvalid);
    c.state.events.push_back(event);
    return Answer(cmd::kEvent, status::kOk);
  };
}

}  // namespace sim
