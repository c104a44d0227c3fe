#pragma once
// Frames of the target link. Requests: 0x55, length L (payload + 1, big-endian), command, payload, check.
// Replies: 0xAA, length L (code + data, big-endian), reply code, data, check. The check is the XOR of every
// byte after the header byte up to the last data byte. No I/O here: the receiver is fed one byte at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tgt {

constexpr std::uint8_t kRequestHeader = 0x55;
constexpr std::uint8_t kReplyHeader = 0xAA;
constexpr std::size_t kMaxPayload = 295;       // payload bytes of one request
constexpr std::size_t kReplyBufferSize = 1024;  // g_replyBuffer
constexpr int kMaxStrayBytes = 20;              // skipped before a 0xAA; one more fails the reply

// Reply codes.
constexpr std::uint8_t kReplyAck = 0x80;
constexpr std::uint8_t kReplyRunState = 0x81;
constexpr std::uint8_t kReplyPc = 0x86;
constexpr std::uint8_t kReplySfr = 0x87;
constexpr std::uint8_t kReplyData = 0x88;
constexpr std::uint8_t kReplyXData = 0x89;
constexpr std::uint8_t kReplyCode = 0x8A;

// The whole request frame of command code with payload (at most kMaxPayload bytes; longer payloads are cut).
// Without payload this is the short form 55 00 01 code (code ^ 1).
std::vector<std::uint8_t> BuildRequest(std::uint8_t code, const std::uint8_t* payload, std::size_t length);

// Receives one reply frame into buf (kReplyBufferSize bytes), from its 0xAA on.
class FrameReceiver {
 public:
  enum class Status {
    kMore,          // feed more bytes
    kComplete,      // a frame with a correct check is in the buffer
    kBadCheck,      // a whole frame arrived, its check byte is wrong
    kTooManyStray,  // the 21st byte that was not 0xAA since the last 0xAA
    kTooLong,       // the announced length does not fit the buffer (refused as the length arrives)
  };
  explicit FrameReceiver(std::uint8_t* buf) : buf_(buf) {}
  void Reset();
  Status Feed(std::uint8_t byte);
  // Valid after kComplete or kBadCheck: the length field L and the frame's size (L + 4).
  std::size_t Length() const { return length_; }
  std::size_t FrameSize() const { return length_ + 4; }

 private:
  enum class State { kHunt, kLenHigh, kLenLow, kBody };
  std::uint8_t* buf_;
  State state_ = State::kHunt;
  int stray_ = 0;
  std::size_t length_ = 0;
  std::size_t pos_ = 0;
};

// True when the frame in buf (of FrameSize size) has a correct check byte.
bool FrameChecksumOk(const std::uint8_t* buf, std::size_t frameSize);

// Reply checks on a received frame (buf from its 0xAA; size = FrameSize()).
// 0 when the frame is the acknowledgement with status 0; 1 otherwise.
int ParseAck(const std::uint8_t* buf, std::size_t size);
// 0 when the frame is the run state with status 0 (halted); 1 otherwise.
int ParseRunState(const std::uint8_t* buf, std::size_t size);
// The pc of a 0x86 reply; -1 for any other frame.
int ParsePcReply(const std::uint8_t* buf, std::size_t size);

// A data reply: reply code, echoed address and count, then exactly count data bytes.
enum class DataForm {
  kShort,  // code a n data (SFR, DATA, IDATA): one-byte address and count
  kXData,  // code aH aL n data
  kCode,   // code aH aL nH nL data
};
// Checks code, echo (low 8 or 16 bits of address and count) and that exactly count data bytes follow; returns
// a pointer to the data inside buf, or nullptr when the reply does not match.
const std::uint8_t* ParseDataReply(const std::uint8_t* buf, std::size_t size, std::uint8_t replyCode, DataForm form,
                                   std::uint32_t address, std::size_t count);

}  // namespace tgt
