#pragma once
// The simulated Writer (USB f5e7:0123) on the simulated HID bus, as its firmware sees a download: 65-byte
// output reports (report id 0, command, data, sum of bytes 1-63 in byte 64). The start frame comes plain and
// says whether the session is enciphered; then every frame's bytes 1-64 are deciphered with the Writer's own
// big-endian TEA under its firmware key before the sum is checked, and its 64-byte answers are enciphered the
// same way. It decodes every frame field by field, keeps the program it received, works out its own check code
// over it (byte sum, or the word XOR of family 0x800), and answers as the Writer does. Faults are injected with
// WriterFaults; what it could not accept is listed in ProtocolErrors.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/programmer/sim_hid_bus.h"

namespace sim {

// The firmware's frame key (16 bytes; byte 0 is the most significant byte of the first key word).
inline constexpr char kWriterFirmwareKey[] = "Qv4RmTz8LpNw2KxJ";

// The Writer's own TEA on big-endian words (whole 8-byte blocks; a tail stays as it is).
void WriterTeaEncrypt(std::uint8_t* data, std::size_t length);
void WriterTeaDecrypt(std::uint8_t* data, std::size_t length);

// How the Writer works out the check code of a received program.
enum class WriterCheck {
  kByteSum,  // sum of the bytes + 2 * length + 1
  kWordXor,  // XOR of the little-endian 32-bit words (family 0x800); a last partial word padded with 0xFF
};

struct WriterParameters {
  std::uint16_t model = 0;
  std::string chipName;          // the 15 name bytes with the blank padding removed
  std::uint8_t limitMode = 0;
  std::uint32_t writeNumMax = 0;
  std::uint8_t rolling = 0;
  std::uint32_t rollingStart = 0;
  std::uint8_t writerIdMode = 0;
  std::uint32_t writerId = 0;
  std::uint8_t encryptedMark = 0;
  std::uint32_t fileId = 0;
  std::uint8_t keyOn = 0;
  std::array<std::uint8_t, 16> key{};
};

struct WriterLength {
  bool longForm = false;  // 0x91 (32-bit fields) rather than 0x8D
  std::uint32_t transferSize = 0;
  std::uint32_t payloadLength = 0;
  std::uint32_t checksum = 0;
  std::uint32_t dateStamp = 0;
};

struct WriterFaults {
  bool startAnsweredWithAck = false;  // the start frame is answered with 0x80 (else 0x81)
  bool paramsAnsweredWith89 = false;  // 0x89 with byte 3 = 1 (else 0x8A with byte 2 = 1)
  bool refuseParameters = false;      // the parameters answer carries 0 in bytes 2 and 3
  int dropReplyToFrame = -1;          // frame number of the session (0 = start frame) left unanswered
  std::uint32_t checkCodeDelta = 0;   // added to the check code the Writer reports
  int unplugAfterDataFrames = -1;     // the Writer leaves the bus once that many data frames came
  int replyDelayMs = 0;               // each answer is due that long after its frame
};

class SimWriter : public HidPeer {
 public:
  SimWriter();
  void OnOutputReport(const Report& frame) override;

  void SetCheck(WriterCheck check);
  void SetFaults(const WriterFaults& faults);
  // A status report of the sockets (reply code 0, byte 2 = code), enciphered as the session is.
  void SendStatus(std::uint8_t code);
  // Any answer (64 bytes, reply code first; shorter is padded with 0, longer is sent as it is), enciphered as
  // the session is.
  void SendReply(Report plain);

  // Frames of the current session as decoded (deciphered, report id first), the start frame first.
  std::vector<Report> SessionFrames() const;
  // The same frames as they came over the wire.
  std::vector<Report> SessionWireFrames() const;
  bool SessionEncrypted() const;
  std::optional<WriterParameters> Parameters() const;
  std::optional<WriterLength> Length() const;
  // Data frames of the session; the program as far as it has come.
  int DataFrames() const;
  std::vector<std::uint8_t> Received() const;
  // The check code the Writer works out over what it received (without the injected delta).
  std::uint32_t CheckCode() const;
  // After a finish frame: the program the Writer holds, and the finish frame's 30-byte block.
  std::vector<std::uint8_t> Program() const;
  std::array<std::uint8_t, 30> FinishBlock() const;
  int FinishedDownloads() const;
  std::vector<std::string> ProtocolErrors() const;

 private:
  enum class Phase { kIdle, kStarted, kParameters, kFlashId, kLength, kData, kCheckCode, kFinished };

  void Answer(Report reply);                 // mutex_ held
  void Error(const std::string& text);       // mutex_ held
  void OnFrame(const Report& plain);         // mutex_ held
  void OnData(const Report& plain);          // mutex_ held
  std::uint32_t CheckCodeLocked() const;     // mutex_ held

  mutable std::mutex mutex_;
  WriterCheck check_ = WriterCheck::kByteSum;
  WriterFaults faults_;
  Phase phase_ = Phase::kIdle;
  bool encrypted_ = false;
  int frameNumber_ = 0;
  std::vector<Report> frames_, wireFrames_;
  std::optional<WriterParameters> params_;
  std::optional<WriterLength> length_;
  std::vector<std::uint8_t> received_;
  std::uint32_t nextPacket_ = 0;
  std::size_t receivedBytes_ = 0;
  int dataFrames_ = 0;
  std::vector<std::uint8_t> program_;
  std::array<std::uint8_t, 30> finishBlock_{};
  int finished_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace sim
