/*
 * Plays the device's side of a download session and records how well the host kept to the
 * protocol. OnOutputReport checks the report, recognises a start frame, deciphers the others and
 * verifies the sum; OnFrame then decodes by command and OnData places the program bytes. phase_
 * tracks the expected order, but most violations are only noted through Error and the frame is
 * still handled and answered. The handlers run with mutex_ held, and the getters take the same
 * mutex and return copies.
 */
#include "tests/sim/writer/sim_writer.h"

#include <cstdio>

namespace sim {

namespace {

// A frame is the report id plus a 64-byte report. Command, two packet number bytes and the sum
// take four of those 64, which leaves 60 for data.
constexpr std::size_t kFrame = 65;
constexpr std::size_t kReport = 64;
constexpr std::size_t kPacket = 60;

// Commands as the firmware knows them.
constexpr std::uint8_t kControl = 0x81;
constexpr std::uint8_t kCtlStartEncrypted = 0, kCtlStartPlain = 1, kCtlFlashId = 3, kCtlCheckCode = 4;
constexpr std::uint8_t kParams = 0xBB, kParamsSub = 9;
constexpr std::uint8_t kLengthShort = 0x8D, kLengthLong = 0x91, kLengthSub = 5;
constexpr std::uint8_t kFinish = 0x9F, kFinishSub = 8;
constexpr std::uint8_t kMaxDataCount = 62;  // 60 bytes + 2 for the packet number

// Answers.
constexpr std::uint8_t kAck = 0x80, kStarted = 0x81, kFlashId = 0x83, kCheckCode = 0x84, kLengthOk = 0x85;
constexpr std::uint8_t kFinished = 0x88, kParamsOk89 = 0x89, kParamsOk8A = 0x8A;

// The flash id the Writer's own memory reports.
constexpr std::uint8_t kOwnFlashId[] = {0xEF, 0x40, 0x17};

// Offsets count the report id as byte 0. Bytes 0x12 0x34 at position 3 read with a width of 2 give
// 0x1234.
std::uint32_t Be(const Report& f, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | f[at + std::size_t(i)];
  return v;
}

std::uint32_t BeAt(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The cast to an unsigned byte keeps a negative char from filling the upper bits with ones.
std::uint32_t KeyWord(int i) {
  std::uint32_t v = 0;
  for (int b = 0; b < 4; ++b) v = (v << 8) | std::uint8_t(kWriterFirmwareKey[4 * i + b]);
  return v;
}

// The mixing step shared by both directions. The arithmetic wraps at 32 bits, which is what lets
// decryption subtract exactly what encryption added.
std::uint32_t Round(std::uint32_t v, std::uint32_t sum, std::uint32_t a, std::uint32_t b) {
  return ((v << 4) + a) ^ (v + sum) ^ ((v >> 5) + b);
}

void Put(std::uint8_t* p, std::uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = std::uint8_t(v);
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

}  // namespace

// Each 8-byte block is enciphered by itself with no chaining, so a 64-byte report is eight
// independent blocks.
void WriterTeaEncrypt(std::uint8_t* data, std::size_t length) {
  const std::uint32_t k[4] = {KeyWord(0), KeyWord(1), KeyWord(2), KeyWord(3)};
  for (std::size_t at = 0; at + 8 <= length; at += 8) {
    std::uint32_t y = BeAt(data + at), z = BeAt(data + at + 4);
    std::uint32_t sum = 0;
    for (int n = 0; n < 32; ++n) {
      sum += 0x9E3779B9u;
      y += Round(z, sum, k[0], k[1]);
      z += Round(y, sum, k[2], k[3]);
    }
    Put(data + at, y);
    Put(data + at + 4, z);
  }
}

void WriterTeaDecrypt(std::uint8_t* data, std::size_t length) {
  const std::uint32_t k[4] = {KeyWord(0), KeyWord(1), KeyWord(2), KeyWord(3)};
  for (std::size_t at = 0; at + 8 <= length; at += 8) {
    std::uint32_t y = BeAt(data + at), z = BeAt(data + at + 4);
    // 32 times 0x9E3779B9, cut to 32 bits: the value sum has reached when encryption ends.
    std::uint32_t sum = 0xC6EF3720u;
    for (int n = 0; n < 32; ++n) {
      // The steps of encryption in reverse: z was changed last, so it is undone first, while y
      // still has the value that went into it.
      z -= Round(y, sum, k[2], k[3]);
      y -= Round(z, sum, k[0], k[1]);
      sum -= 0x9E3779B9u;
    }
    Put(data + at, y);
    Put(data + at + 4, z);
  }
}

SimWriter::SimWriter() {
  vendorId = 0xF5E7;
  productId = 0x0123;
  manufacturer = L"ZEMRIK";
  product = L"ZEMRIK Writer";
}

// The rule is read at each calculation, so a change also applies to a program already received.
void SimWriter::SetCheck(WriterCheck check) {
  std::lock_guard<std::mutex> lock(mutex_);
  check_ = check;
}

void SimWriter::SetFaults(const WriterFaults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

// Does not go through Answer, so dropReplyToFrame has no effect on it; the reply delay still
// applies.
void SimWriter::SendStatus(std::uint8_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  Report r(kReport, 0);
  r[1] = code;
  if (encrypted_) WriterTeaEncrypt(r.data(), r.size());
  SendInputReport(std::move(r), faults_.replyDelayMs);
}

// Only the first 64 bytes are enciphered; what a longer report carries beyond them goes out plain.
void SimWriter::SendReply(Report plain) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (plain.size() < kReport) plain.resize(kReport, 0);
  if (encrypted_) WriterTeaEncrypt(plain.data(), kReport);
  SendInputReport(std::move(plain), faults_.replyDelayMs);
}

// The list grows across sessions, because a start frame does not clear it.
void SimWriter::Error(const std::string& text) { errors_.push_back(text); }

void SimWriter::Answer(Report reply) {
  // frameNumber_ was already advanced when the frame was recorded. The default of -1 in
  // dropReplyToFrame therefore matches no frame, as numbers begin at 0.
  const int number = frameNumber_ - 1;  // the frame being answered
  if (number == faults_.dropReplyToFrame) return;
  reply.resize(kReport, 0);
  if (encrypted_) WriterTeaEncrypt(reply.data(), reply.size());
  SendInputReport(std::move(reply), faults_.replyDelayMs);
}

void SimWriter::OnOutputReport(const Report& wire) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (wire.size() != kFrame || wire[0] != 0) {
    Error("report of " + std::to_string(wire.size()) + " bytes or with report id " +
          std::to_string(wire.empty() ? -1 : wire[0]));
    return;
  }
  auto sumOk = [](const Report& f) {
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < 64; ++i) sum = std::uint8_t(sum + f[i]);
    return sum == f[64];
  };
  // A start frame always comes plain: command 0x81, 0 or 1, nothing else.
  bool start = wire[1] == kControl && wire[2] <= kCtlStartPlain && sumOk(wire);
  // The test runs on the wire bytes before any deciphering, so a new session can begin in any
  // phase, even in the middle of an enciphered one.
  for (std::size_t i = 3; start && i < 64; ++i) start = wire[i] == 0;
  Report plain = wire;
  // The session state starts afresh, while program_, finishBlock_, finished_ and errors_ keep what
  // earlier downloads left.
  if (start) {
    encrypted_ = wire[2] == kCtlStartEncrypted;
    phase_ = Phase::kStarted;
    frameNumber_ = 0;
    frames_.clear();
    wireFrames_.clear();
    params_.reset();
    length_.reset();
    received_.clear();
    nextPacket_ = 0;
    receivedBytes_ = 0;
    dataFrames_ = 0;
  } else if (encrypted_) {
    WriterTeaDecrypt(plain.data() + 1, kReport);
  }
  // Recorded and counted before the sum check, so a frame with a wrong sum still takes a number.
  // Reports of the wrong size or id were turned away above and take none.
  frames_.push_back(plain);
  wireFrames_.push_back(wire);
  ++frameNumber_;
  if (!sumOk(plain)) {
    Error("frame " + std::to_string(frameNumber_ - 1) + ": sum " + Hex(plain[64]) + " is wrong");
    return;  // a broken frame is not answered
  }
  // encrypted_ is already set here, so in an enciphered session even the answer to the plain start
  // frame goes out enciphered.
  if (start) {
    Answer({faults_.startAnsweredWithAck ? kAck : kStarted});
    return;
  }
  if (phase_ == Phase::kIdle) {
    Error("frame before a start frame");
    return;
  }
  OnFrame(plain);
}

void SimWriter::OnFrame(const Report& f) {
  // Stops at byte 63 because byte 64 is the sum, and reports only the first stray byte.
  auto zeroFrom = [&](std::size_t from) {
    for (std::size_t i = from; i < 64; ++i) {
      if (f[i] != 0) {
        Error("command " + Hex(f[1]) + ": byte " + std::to_string(i) + " is not 0");
        return;
      }
    }
  };
  const std::uint8_t command = f[1];
  // For data the command byte is the length itself, packet number included: 3 means one data byte
  // and 62 means 60. The other commands lie above 0x80, so the ranges cannot meet.
  if (command >= 3 && command <= kMaxDataCount) {
    OnData(f);
    return;
  }
  if (command == kControl && f[2] == kCtlFlashId) {
    zeroFrom(3);
    if (phase_ != Phase::kParameters && phase_ != Phase::kStarted) Error("flash id asked out of order");
    phase_ = Phase::kFlashId;
    Answer({kFlashId, kOwnFlashId[0], kOwnFlashId[1], kOwnFlashId[2]});
    return;
  }
  if (command == kControl && f[2] == kCtlCheckCode) {
    zeroFrom(3);
    if (phase_ != Phase::kData || !length_ || receivedBytes_ != length_->transferSize) {
      Error("check code asked before the whole program came");
    }
    phase_ = Phase::kCheckCode;
    Report r(kReport, 0);
    r[0] = kCheckCode;
    // The code goes big-endian into bytes 2 to 5 of the answer; byte 1 stays 0.
    Put(&r[2], CheckCodeLocked() + faults_.checkCodeDelta);
    Answer(std::move(r));
    return;
  }
  if (command == kParams && f[2] == kParamsSub) {
    if (phase_ != Phase::kStarted) Error("parameters out of order");
    WriterParameters p;
    p.model = std::uint16_t(Be(f, 3, 2));
    std::string name(f.begin() + 5, f.begin() + 20);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // Only trailing blanks were removed, so zero padding is still in the name and is found here.
    if (name.find('\0') != std::string::npos) Error("chip name padded with 0 rather than blanks");
    p.chipName = name;
    p.limitMode = f[20];
    p.writeNumMax = Be(f, 21, 4);
    p.rolling = f[25];
    p.rollingStart = Be(f, 26, 4);
    p.writerIdMode = f[30];
    p.writerId = Be(f, 31, 4);
    p.encryptedMark = f[35];
    p.fileId = Be(f, 36, 4);
    p.keyOn = f[40];
    for (std::size_t i = 0; i < 16; ++i) p.key[i] = f[41 + i];
    zeroFrom(57);
    // Out-of-range values are reported but still stored, so Parameters() shows what really came.
    if (p.limitMode > 2 || p.rolling > 1 || (p.writerIdMode != 0 && p.writerIdMode != 2) ||
        (p.encryptedMark != 0 && p.encryptedMark != 2) || p.keyOn > 1) {
      Error("parameters: a flag byte out of range");
    }
    if ((p.encryptedMark == 2) != encrypted_) Error("parameters: encryption mark differs from the start frame");
    params_ = p;
    phase_ = Phase::kParameters;
    // A refusal takes precedence over the 0x89 form, and the phase has moved on to kParameters in
    // either case.
    if (faults_.refuseParameters) {
      Answer({kParamsOk8A, 0, 0});
    } else if (faults_.paramsAnsweredWith89) {
      Answer({kParamsOk89, 0, 1});
    } else {
      Answer({kParamsOk8A, 1});
    }
    return;
  }
  if ((command == kLengthShort || command == kLengthLong) && f[2] == kLengthSub) {
    if (phase_ != Phase::kFlashId) Error("length out of order");
    WriterLength l;
    l.longForm = command == kLengthLong;
    // The forms differ only in the width of the two size fields, four bytes or two; checksum and
    // date stamp take four in both. That shifts the later offsets and the start of the zero
    // filler.
    if (l.longForm) {
      l.transferSize = Be(f, 3, 4);
      l.payloadLength = Be(f, 7, 4);
      l.checksum = Be(f, 11, 4);
      l.dateStamp = Be(f, 15, 4);
      zeroFrom(19);
    } else {
      l.transferSize = Be(f, 3, 2);
      l.payloadLength = Be(f, 5, 2);
      l.checksum = Be(f, 7, 4);
      l.dateStamp = Be(f, 11, 4);
      zeroFrom(15);
    }
    length_ = l;
    received_.assign(l.transferSize, 0x00);  // what never comes stays 0 and shows in the check code
    nextPacket_ = 0;
    receivedBytes_ = 0;
    phase_ = Phase::kLength;
    Answer({kLengthOk});
    return;
  }
  if (command == kFinish && f[2] == kFinishSub) {
    zeroFrom(33);
    if (phase_ != Phase::kCheckCode) Error("finish before the check code");
    for (std::size_t i = 0; i < 30; ++i) finishBlock_[i] = f[3 + i];
    // A copy, so the finished program outlives the next start or length frame, which resets
    // received_.
    program_ = received_;
    ++finished_;
    phase_ = Phase::kFinished;
    Answer({kFinished});
    return;
  }
  // An unknown command gets no answer and leaves the phase as it was.
  Error("unknown command " + Hex(command) + " " + Hex(f[2]));
}

void SimWriter::OnData(const Report& f) {
  const std::size_t count = std::size_t(f[1]) - 2;
  const std::uint32_t number = Be(f, 2, 2);
  if (!length_ || (phase_ != Phase::kLength && phase_ != Phase::kData)) {
    Error("data before the length");
    return;
  }
  phase_ = Phase::kData;
  ++dataFrames_;
  // The packet number fixes the position: packet 2 starts at byte 120.
  const std::size_t at = std::size_t(number) * kPacket;
  // A wrong number is noted, yet the data still goes where that number points. The next expected
  // number follows the received one, so a single gap gives a single error.
  if (number != nextPacket_) Error("packet " + std::to_string(number) + ", expected " + std::to_string(nextPacket_));
  if (at + count > received_.size()) {
    Error("packet " + std::to_string(number) + " beyond the transfer size");
  } else if (count < kPacket && at + count != received_.size()) {
    Error("short packet " + std::to_string(number) + " before the end");
  } else {
    for (std::size_t i = 0; i < count; ++i) received_[at + i] = f[4 + i];
    // The end of the packet just stored rather than a running total, so a repeated packet is not
    // counted twice.
    receivedBytes_ = at + count;
  }
  for (std::size_t i = 4 + count; i < 64; ++i) {
    if (f[i] != 0) {
      Error("packet " + std::to_string(number) + ": byte " + std::to_string(i) + " after the data is not 0");
      break;
    }
  }
  nextPacket_ = number + 1;
  // Leaves before the acknowledgement, so the data frame that reaches the limit stays unanswered.
  // Rejected packets count towards the limit too.
  if (faults_.unplugAfterDataFrames >= 0 && dataFrames_ >= faults_.unplugAfterDataFrames) {
    HidBus::Instance().Unplug(*this);
    return;
  }
  Answer({kAck});
}

// Covers the whole announced transfer size, including bytes that have not come. With the word
// rule, 01 02 03 04 05 gives 0x04030201 ^ 0xFFFFFF05 = 0xFBFCFD04.
std::uint32_t SimWriter::CheckCodeLocked() const {
  const std::size_t n = received_.size();
  if (check_ == WriterCheck::kWordXor) {
    std::uint32_t x = 0;
    for (std::size_t at = 0; at < n; at += 4) {
      std::uint32_t w = 0;
      for (std::size_t b = 0; b < 4; ++b) w |= std::uint32_t(at + b < n ? received_[at + b] : 0xFF) << (8 * b);
      x ^= w;
    }
    return x;
  }
  std::uint32_t sum = 0;
  for (std::uint8_t b : received_) sum += b;
  // Bytes 1, 2, 3 give 6 + 2 * 3 + 1 = 13; an empty program gives 1.
  return sum + 2u * std::uint32_t(n) + 1u;
}

std::vector<Report> SimWriter::SessionFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<Report> SimWriter::SessionWireFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wireFrames_;
}

bool SimWriter::SessionEncrypted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encrypted_;
}

// Empty from a start frame until a parameters frame with a good sum is decoded.
std::optional<WriterParameters> SimWriter::Parameters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return params_;
}

std::optional<WriterLength> SimWriter::Length() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return length_;
}

int SimWriter::DataFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataFrames_;
}

std::vector<std::uint8_t> SimWriter::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// std::mutex cannot be locked twice by one thread, so OnFrame, which runs under the lock, calls
// CheckCodeLocked directly instead of this.
std::uint32_t SimWriter::CheckCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CheckCodeLocked();
}

std::vector<std::uint8_t> SimWriter::Program() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return program_;
}

// All zeros until the first finish frame, then the block of the latest one.
std::array<std::uint8_t, 30> SimWriter::FinishBlock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finishBlock_;
}

int SimWriter::FinishedDownloads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

std::vector<std::string> SimWriter::ProtocolErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

}  // namespace sim
