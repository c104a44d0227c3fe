/*
 * Builds request frames and checks reply frames, purely on bytes in memory. A reply passes byte by
 * byte through FrameReceiver::Feed, which lays it out in the caller's buffer and tests its check
 * byte; the Parse functions then read that same buffer. They test the code and length, and the
 * echo of a data reply, but not the check byte, so they rely on a frame that ended in kComplete.
 */
#include "driver/target_frame.h"

namespace tgt {

// Example: code 0x0D with payload 12 34 gives l = 3 and the check 00^03^0D^12^34 = 28, so the
// frame is 55 00 03 0D 12 34 28.
std::vector<std::uint8_t> BuildRequest(std::uint8_t code, const std::uint8_t* payload, std::size_t length) {
  if (length > kMaxPayload) length = kMaxPayload;
  const std::size_t l = length + 1;
  std::vector<std::uint8_t> frame;
  frame.reserve(length + 5);
  frame.push_back(kRequestHeader);
  frame.push_back(static_cast<std::uint8_t>(l >> 8));
  frame.push_back(static_cast<std::uint8_t>(l & 0xFF));
  frame.push_back(code);
  std::uint8_t check = static_cast<std::uint8_t>((l >> 8) ^ (l & 0xFF) ^ code);
  for (std::size_t i = 0; i < length; ++i) {
    frame.push_back(payload[i]);
    check ^= payload[i];
  }
  frame.push_back(check);
  return frame;
}

void FrameReceiver::Reset() {
  state_ = State::kHunt;
  stray_ = 0;
  length_ = 0;
  pos_ = 0;
}

// kTooManyStray and kTooLong leave the state where it was, so the next byte would be judged in
// that same state. Call Reset or start a new receiver before receiving again.
FrameReceiver::Status FrameReceiver::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kHunt:
      if (byte == kReplyHeader) {
        buf_[0] = byte;
        stray_ = 0;
        state_ = State::kLenHigh;
        return Status::kMore;
      }
      if (++stray_ > kMaxStrayBytes) return Status::kTooManyStray;
      return Status::kMore;
    case State::kLenHigh:
      // No acceptable length starts with 0xAA, because the largest L that fits has the high byte
      // 0x03.
      if (byte == kReplyHeader) return Status::kMore;  // a repeated header byte
      buf_[1] = byte;
      state_ = State::kLenLow;
      return Status::kMore;
    case State::kLenLow:
      buf_[2] = byte;
      length_ = (static_cast<std::size_t>(buf_[1]) << 8) | byte;
      // The body state stores without a bounds check of its own, so the limit has to be applied
      // here: L = 1020 fills all 1024 bytes, L = 1021 is refused.
      if (length_ + 4 > kReplyBufferSize) return Status::kTooLong;
      pos_ = 3;
      state_ = State::kBody;
      return Status::kMore;
    case State::kBody:
      buf_[pos_++] = byte;
      if (pos_ < length_ + 4) return Status::kMore;
      state_ = State::kHunt;
      return FrameChecksumOk(buf_, length_ + 4) ? Status::kComplete : Status::kBadCheck;
  }
  return Status::kMore;
}

bool FrameChecksumOk(const std::uint8_t* buf, std::size_t frameSize) {
  if (frameSize < 4) return false;
  std::uint8_t check = 0;
  for (std::size_t i = 1; i + 1 < frameSize; ++i) check ^= buf[i];
  return check == buf[frameSize - 1];
}

namespace {

std::size_t LengthOf(const std::uint8_t* buf) { return (static_cast<std::size_t>(buf[1]) << 8) | buf[2]; }

bool IsStatusReply(const std::uint8_t* buf, std::size_t size, std::uint8_t code) {
  return size == 6 && buf[0] == kReplyHeader && LengthOf(buf) == 2 && buf[3] == code;
}

}  // namespace

int ParseAck(const std::uint8_t* buf, std::size_t size) {
  return IsStatusReply(buf, size, kReplyAck) && buf[4] == 0 ? 0 : 1;
}

int ParseRunState(const std::uint8_t* buf, std::size_t size) {
  return IsStatusReply(buf, size, kReplyRunState) && buf[4] == 0 ? 0 : 1;
}

// Example: AA 00 03 86 12 34 A3 gives 0x1234. A pc is at most 0xFFFF, so -1 stays distinct.
int ParsePcReply(const std::uint8_t* buf, std::size_t size) {
  if (size != 7 || buf[0] != kReplyHeader || LengthOf(buf) != 3 || buf[3] != kReplyPc) return -1;
  return (buf[4] << 8) | buf[5];
}

const std::uint8_t* ParseDataReply(const std::uint8_t* buf, std::size_t size, std::uint8_t replyCode, DataForm form,
                                   std::uint32_t address, std::size_t count) {
  std::size_t echo = 0;
  switch (form) {
    case DataForm::kShort: echo = 2; break;
    case DataForm::kXData: echo = 3; break;
    case DataForm::kCode: echo = 4; break;
  }
  if (size < 4 || buf[0] != kReplyHeader || buf[3] != replyCode) return nullptr;
  // Has to pass before the echo bytes are read. It also tells a count of 256 from 0, whose low
  // bytes are equal: kXData with 256 bytes needs L = 1 + 3 + 256 = 260 and size 264.
  if (LengthOf(buf) != 1 + echo + count || size != LengthOf(buf) + 4) return nullptr;
  const std::uint8_t* e = buf + 4;
  switch (form) {
    case DataForm::kShort:
      if (e[0] != (address & 0xFF) || e[1] != (count & 0xFF)) return nullptr;
      break;
    case DataForm::kXData:
      if (e[0] != ((address >> 8) & 0xFF) || e[1] != (address & 0xFF) || e[2] != (count & 0xFF)) return nullptr;
      break;
    case DataForm::kCode:
      if (e[0] != ((address >> 8) & 0xFF) || e[1] != (address & 0xFF) || e[2] != ((count >> 8) & 0xFF) ||
          e[3] != (count & 0xFF))
        return nullptr;
      break;
  }
  return e + echo;
}

}  // namespace tgt
