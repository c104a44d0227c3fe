#pragma once
// The ISP engine on the virtual clock against a simulated peer over an in-memory line, with a fake main
// dialog that records what the engine shows.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/isp_engine.h"
#include "engine/mcu.h"
#include "platform/virtual_clock.h"
#include "tests/sim/chips/chip_peer.h"
#include "tests/sim/chips/virtual_link.h"
#include "tests/support/answerer.h"

// Notices in failure messages.
void PrintTo(const LoadNotice& notice, std::ostream* os);

namespace isp_test {

using Bytes = std::vector<std::uint8_t>;

struct LoggedLine {
  std::string text;
  bool red = false;
};

// Selection keys of the test catalogue (class | family | index).
inline constexpr std::uint16_t kKey000 = 0x0000;  // 8 KB
inline constexpr std::uint16_t kKey100 = 0x1101;  // 16 KB
inline constexpr std::uint16_t kKey200 = 0x2202;  // 32 KB
inline constexpr std::uint16_t kKey300 = 0x5303;  // 18 KB
inline constexpr std::uint16_t kKey400 = 0x6404;  // 4 KB
inline constexpr std::uint16_t kKey500 = 0x3505;  // 64 KB
inline constexpr std::uint16_t kKey800 = 0x4806;  // 128 KB
inline constexpr std::uint16_t kKey9000 = 0x9007; // 4 KB + 512-byte EEPROM, family 0x000
inline constexpr std::uint16_t kKey2748 = 0x2748;
inline constexpr std::uint16_t kKey2749 = 0x2749;

struct ChipInfo {
  std::uint16_t key;
  std::uint16_t model;
  std::uint32_t capacity;
};
// The catalogue chip of a key (the header-0xFF chips: model 0, 32 KB).
ChipInfo InfoOf(std::uint16_t key);
// The test catalogue, installed as the main list while a Rig lives.
const McuList& TestCatalogue();

// A program image of n bytes that holds the bytes a cooked line would damage.
Bytes TestImage(std::size_t n, unsigned seed = 1);

class FakeDialog : public IspHost {
 public:
  chipsim::VirtualLink* link = nullptr;
  IspEngine* engine = nullptr;

  int portCount = 1;
  bool portConfigured = true;
  int port = 7;
  char parity = 'N';
  int dataBits = 8, stopBits = 1;
  int calibrate = 1;
  int baud = 0, baudSel = 0, upgradeBaudSel = 8;
  bool portOpen = false, receiving = false;
  std::uint8_t toolQuery = 0;
  int toolVersion = 0;
  std::uint32_t toolSerial = 0;
  std::uint16_t typeIndex = 0;
  std::wstring filePath = L"/tmp/program.bin";
  std::array<std::uint8_t, 17> mcuKey{};
  FlashImageMembers image;
  WriterSettings writer;
  std::function<bool()> reload;  // LoadProgramFile; empty: succeeds, image unchanged

  std::vector<LoggedLine> log;
  bool busy = false;
  int busyCount = 0, idleCount = 0;
  int progLo = 0, progHi = 0, progPos = 0, progStep = 0, steps = 0;
  std::map<int, std::wstring> statics;
  std::map<int, bool> enabled;
  std::size_t readBackShown = 0;
  int bufferPage = -1;
  std::map<int, std::wstring> toolTexts;
  int releases = 0, reloads = 0, opens = 0;
  int drainedCloses = 0, abortedCloses = 0;  // closes of an open link: ClosePortRaw (drains) and AbortPortRaw
  IspNotices notices;                        // ShowNotices, in order
  std::vector<std::wstring> saveNames;       // the names ChooseReadBackFile proposed
  std::optional<std::wstring> savePath;      // what the save dialog answers

  bool OpenPortRaw(unsigned port, unsigned baud, char parity, unsigned dataBits, unsigned stopBits) override;
  void ClosePortRaw() override;
  void AbortPortRaw() override;
  bool SendRaw(const std::uint8_t* bytes, std::size_t count) override;
  IspRunInputs RunInputs() const override;
  void SetBaud(int b, int sel) override { baud = b; baudSel = sel; }
  void SetUpgradeBaudSel(int sel) override { upgradeBaudSel = sel; }
  bool PortOpenFlag() const override { return portOpen; }
  void SetPortOpenFlag(bool open) override { portOpen = open; }
  bool Receiving() const override { return receiving; }
  void SetReceiving(bool on) override { receiving = on; }
  std::uint8_t ToolQuery() const override { return toolQuery; }
  void SetToolQuery(std::uint8_t q) override { toolQuery = q; }
  void SetToolVersion(int v) override { toolVersion = v; }
  void SetToolSerial(std::uint32_t s) override { toolSerial = s; }
  void ShowNotices(const IspNotices& n) override { notices.insert(notices.end(), n.begin(), n.end()); }
  std::optional<std::wstring> ChooseReadBackFile(const std::wstring& name) override {
    saveNames.push_back(name);
    return savePath;
  }
  bool LoadProgramFile(const std::wstring&) override {
    ++reloads;
    return reload ? reload() : true;
  }
  void ReleaseProgramImage() override;
  void LogLine(const std::string& text, bool red) override { log.push_back({text, red}); }
  void ClearLog() override { log.clear(); }
  void EnterBusyUi() override { busy = true; ++busyCount; }
  void RestoreIdleUi() override { busy = false; ++idleCount; }
  void SetProgressRange(int lo, int hi) override { progLo = lo; progHi = hi; }
  void SetProgressPos(int pos) override { progPos = pos; }
  void SetProgressStep(int step) override { progStep = step; }
  void StepProgress() override { ++steps; progPos += progStep; }
  void ClearHiddenEdit() override {}
  void UpdateControls() override {}
  void ShowReadBack(const std::uint8_t*, std::size_t length) override { readBackShown = length; }
  void SetStaticText(int id, const std::wstring& text) override { statics[id] = text; }
  void ShowBufferPage(int page) override { bufferPage = page; }
  void EnableControl(int id, bool enable) override { enabled[id] = enable; }
  void ShowToolQueryText(int id, const std::wstring& text) override { toolTexts[id] = text; }
};

// One engine, one peer, one line on one virtual clock.
class Rig {
 public:
  // Makes the peer (once) and connects everything.
  explicit Rig(std::unique_ptr<chipsim::Peer> peer, std::uint16_t key);
  ~Rig();

  // Loads a program image as the loader would (g_flashImage, lengths, verify codes).
  void LoadProgram(const Bytes& program);
  // Loads a 9000-byte program and presses Program with a peer that falls silent at its fourth block write:
  // the run is left waiting in the middle of its blocks.
  void StartProgramThatStallsMidBlocks();
  // Runs the clock until the run has ended (state idle, not receiving) or limitMs passed; then lets
  // stray traffic settle for settleMs.
  bool RunToEnd(std::uint64_t limitMs = 600000, std::uint64_t settleMs = 3000);

  bool HasLine(const std::string& text, bool red) const;
  bool HasText(const std::string& text) const;
  int CountText(const std::string& text) const;
  std::vector<std::string> Texts() const;
  std::string Dump() const;  // the log, for failure messages
  void ExpectCleanEnd();      // idle state, port closed, not receiving, idle UI, no peer violations

  template <class P>
  P& Peer() { return static_cast<P&>(*peer_); }
  // Rebuilds the engine on another timer host (the link and the dialog stay).
  void UseTimers(platform::TimerHost& host);

  test::TempHome home;
  test::Answerer answer;
  platform::VirtualClock clock;
  platform::VirtualTimerHost timers{clock};
  FakeDialog dlg;
  std::unique_ptr<chipsim::Peer> peer_;
  std::unique_ptr<chipsim::VirtualLink> link;
  std::unique_ptr<IspEngine> engine;
  ChipInfo chip;
};

// Peers with the catalogue chip's model and capacity.
std::unique_ptr<chipsim::BootloaderChip> MakeChip(std::uint16_t key, chipsim::ChipConfig extra = {});
std::unique_ptr<chipsim::ProgrammerBox> MakeBox(std::uint16_t key);
std::unique_ptr<chipsim::Downloader800> MakeDownloader(chipsim::DownloaderConfig cfg = {});

std::string Str(unsigned id);            // string-table text (UTF-8) in the test's language
std::string Line(unsigned id);           // "--> " + Str(id)
// The box of a refusal: with the caption "Tip", or with the program's caption.
LoadNotice TipBoxOf(unsigned textId, unsigned flags);
LoadNotice ProgramBoxOf(unsigned textId, unsigned flags);

}  // namespace isp_test
