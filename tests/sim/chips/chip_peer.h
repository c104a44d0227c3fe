#pragma once
// Simulated peers of the ISP link, as the far end sees the protocol: the chips' serial bootloaders (families
// 0x000 to 0x500 and the two header-0xFF chips), the programmer box on its serial link, and the USB-serial
// downloader of family 0x800 with its chip. Each keeps its own memory, checks every frame and the line speed
// it arrives at, answers each request once, and injects the faults it is given.
//
// A peer is driven by a transport (VirtualLink on the virtual clock, PtyPeer on a pseudo-terminal): bytes
// from the program come in through Receive; replies go out through the transport's Output. All calls happen
// on the transport's one thread.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/chips/sim_wire.h"

namespace chipsim {

// Keys naming what a fault applies to.
constexpr int kKeySync = 0x100;        // the sync answer
constexpr int kKeyLong = 0x200;        // + command: a long request of family 0x800
constexpr int kKeyLink = 0x222;        // the downloader's link reply
constexpr int kKeyBoxStep = 0x300;     // + step: a programmer-box report
constexpr int kKeyBoxVerify = 0x343;   // the programmer box's verify result
inline int ShortKey(std::uint8_t cmd) { return cmd; }
inline int LongKey(std::uint8_t cmd) { return kKeyLong + cmd; }

struct Fault {
  enum class Kind {
    kSilence,    // no answer
    kLate,       // the answer delayMs later
    kBadCheck,   // the answer's check byte is wrong
    kBadStatus,  // the answer carries status instead of success (a valid frame)
    kLoseByte,   // one byte of the answer is lost
    kHangUp,     // the peer hangs up instead of answering
    kOtherCommand,  // a well-formed answer of another command: its command byte changed, check byte made right
    kFlipByte,      // the answer's byte at `offset` is changed; its check byte is left as it was
  };
  Kind kind = Kind::kSilence;
  int key = 0;         // what it applies to (see the keys above)
  int occurrence = 1;  // the nth request of that key, from 1
  unsigned delayMs = 0;
  std::uint8_t status = 1;
  std::size_t offset = 0;  // kFlipByte: which byte of the answer, from 0
};

// One request as the peer received it.
struct Seen {
  int key = 0;
  Bytes frame;
  unsigned baud = 0;
};

class Peer {
 public:
  // Sends bytes at the given line speed after delayMs (the transport serialises them on the line).
  using Output = std::function<void(Bytes bytes, unsigned delayMs, unsigned baud)>;
  // Runs fn after delayMs on the transport's thread.
  using Later = std::function<void(unsigned delayMs, std::function<void()> fn)>;

  virtual ~Peer() = default;
  void Attach(Output out, Later later, std::function<void()> hangUp) {
    out_ = std::move(out);
    later_ = std::move(later);
    hangUp_ = std::move(hangUp);
  }

  // Bytes from the program that went out at programBaud.
  void Receive(const std::uint8_t* data, std::size_t n, unsigned programBaud);
  // The transport saw a line setting that is not raw 8N1.
  void NoteNotRaw(const std::string& what) { Violation("line not raw 8N1: " + what); }

  unsigned Baud() const { return baud_; }
  void AddFault(Fault f) { faults_.push_back(f); }
  const std::vector<std::string>& Violations() const { return violations_; }
  const std::vector<Seen>& Requests() const { return seen_; }
  int Count(int key) const;
  bool HungUp() const { return hungUp_; }

 protected:
  // Bytes that arrived at a speed the peer can decode.
  virtual void OnBytes(const std::uint8_t* data, std::size_t n) = 0;
  // Speeds at which the peer takes bytes now (its own speed unless it auto-detects a sync).
  virtual bool Accepts(unsigned programBaud) const { return programBaud == baud_; }

  // Records a request; returns its occurrence among requests of that key.
  int NoteRequest(int key, const Bytes& frame);
  // Sends an answer to the latest request of key, with the faults that apply. statusAt: index of a status
  // byte that a kBadStatus fault replaces (the check byte is then made right again); -1: none. Returns false
  // when the answer was not sent (silence or hang-up).
  bool Answer(int key, Bytes reply, int statusAt = -1, unsigned delayMs = 0, bool checked = true);
  void Send(Bytes bytes, unsigned delayMs = 0) { if (out_ && !hungUp_) out_(std::move(bytes), delayMs, baud_); }
  void After(unsigned delayMs, std::function<void()> fn) { if (later_) later_(delayMs, std::move(fn)); }
  void DoHangUp();
  void Violation(const std::string& text) { violations_.push_back(text); }
  unsigned lastBaudSeen() const { return lastBaudSeen_; }
  void CheckDuplicate(const Bytes& frame, bool allowed);

  unsigned baud_ = 1200;
  bool hungUp_ = false;
  bool lastAnswered_ = false;
  bool lastFaulted_ = false;  // a fault changed the latest answer

 private:
  const Fault* Take(int key, int occurrence);
  Output out_;
  Later later_;
  std::function<void()> hangUp_;
  std::vector<Fault> faults_;
  std::vector<bool> used_;
  std::vector<std::string> violations_;
  std::vector<Seen> seen_;
  std::map<int, int> counts_;
  Bytes lastFrame_;
  unsigned lastBaudSeen_ = 0;
};

// ISP baud table as the chips know it (index 0-12).
unsigned ChipBaud(unsigned index);

struct ChipConfig {
  std::uint16_t family = 0x100;     // 0x000 .. 0x500; the header-0xFF chips: 0x700
  std::uint16_t key = 0;            // 0x2748 / 0x2749 for the header-0xFF chips (their sync differs)
  std::uint16_t model = 0x1234;
  std::uint32_t flashSize = 8192;
  std::vector<unsigned> syncBauds = {1200};  // speeds at which the sync is recognised
  bool longSyncAnswer = false;      // AA S1 S2 X instead of S1 S2 X
  std::uint8_t syncX = 0x00;        // byte after S1 S2 (0xFF marks the programmer box)
  std::uint8_t autoIndex = 8;       // index agreed when the program asks for index 0
  int agreeIndex = -1;              // >= 0: the index agreed whatever is asked
  unsigned answerDelayMs = 0;       // processing time before each answer
  unsigned cycleIndex2748 = 2;      // chip 0x2748 answers this one of its four sync values
};

// A chip's serial bootloader (and the SRAM loader it runs).
class BootloaderChip : public Peer {
 public:
  explicit BootloaderChip(ChipConfig config);
  const ChipConfig& Config() const { return cfg_; }
  Bytes flash;                   // the chip's flash
  Bytes xdata = Bytes(2048, 0x00);
  Bytes ifb = Bytes(256, 0xFF);
  std::uint64_t setupLength = 0; // length of the last set-up
  int endFrames = 0;             // end frames seen

 protected:
  void OnBytes(const std::uint8_t* data, std::size_t n) override;
  bool Accepts(unsigned programBaud) const override;
  virtual void OnRequest(const Request& r);
  virtual void OnEnd();
  virtual std::uint8_t SyncX() const { return cfg_.syncX; }
  virtual bool AnswersToolQuery() const { return false; }
  bool headerFF() const { return cfg_.family == 0x700; }
  int AddressWidth() const { return headerFF() ? 2 : (cfg_.family == 0x500 ? 4 : 3); }
  bool LoaderPresent() const;
  std::uint16_t Sum16(std::size_t n) const;

  enum class State { kWaitSync, kWaitBaudSelect, kWaitBaudTest, kReady };
  ChipConfig cfg_;
  State state_ = State::kWaitSync;
  Bytes rx_;
  bool readEnabled_ = false;
  bool xdataWritten_ = false;  // since the last sync: something to run from SRAM
  unsigned syncBaud_ = 1200;
};

// The programmer box on its serial link: a bootloader peer that keeps the program, programs its own target
// after the hand-over and reports the steps.
class ProgrammerBox : public BootloaderChip {
 public:
  explicit ProgrammerBox(ChipConfig config);
  Bytes target;                 // the target chip's flash, written after the hand-over
  std::uint16_t version = 516;  // firmware version x 10
  std::uint32_t serial = 0x00A1B2C3;
  unsigned stepDelayMs = 20;
  bool cancelled = false;
  // Reports sent after the hand-over instead of the usual ones: step and status (step 0x8C: a percentage).
  std::vector<std::pair<std::uint8_t, std::uint8_t>> script;
  // Verify result sent instead of the comparison's (0 same, 1 differs, 2 no target, 3 other model, 4 busy).
  int verifyResult = -1;

 protected:
  void OnRequest(const Request& r) override;
  void OnEnd() override;
  std::uint8_t SyncX() const override { return 0xFF; }
  bool AnswersToolQuery() const override { return true; }

 private:
  void Report(int index);
  void EndReports();
  bool downloaded_ = false;
  bool reporting_ = false;  // after the hand-over: reports at the run's speed until the last one
};

struct DownloaderConfig {
  std::uint16_t model = 0x4A01;
  std::string name = "PZ4A01X";     // up to 11 characters
  int answerAtProbe = 1;            // the link probe answered (1 = the first); 0: never
  std::uint8_t linkCode = 0x80;     // 0x80 ready, 0x81 the target's power is still on
  std::uint8_t syncStatus = 0;
  unsigned answerDelayMs = 0;
  bool keepModelOnInit = false;     // the init IC command does not change the model the chip reports
};

// The USB-serial downloader of family 0x800 and its chip: the link at 1200 baud, the chip at 115200.
class Downloader800 : public Peer {
 public:
  explicit Downloader800(DownloaderConfig config);
  Bytes flash = Bytes(0x20000, 0xFF);  // 128 KB; the first 4 KB are the boot area
  Bytes bootArea;                        // what the boot area held at start
  std::array<std::uint8_t, 16> initBlock{};
  int probes = 0;

 protected:
  void OnBytes(const std::uint8_t* data, std::size_t n) override;
  bool Accepts(unsigned programBaud) const override;

 private:
  void OnLinkBytes();
  void OnChipRequest(const Request& r);
  DownloaderConfig cfg_;
  Bytes rx_;
  bool linked_ = false;
};

}  // namespace chipsim
