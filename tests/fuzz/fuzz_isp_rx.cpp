// Arbitrary replies to the ISP receive state machine, from every state of every family, with timer ticks and
// clock steps mixed in. Checks that nothing crashes or runs away and that the collected reply never outgrows its
// buffer.
//
// Input: byte 0 chip, byte 1 state, byte 2 flags, byte 3 operation; then the stream: 0xF5 n steps the clock by
// n ms (timers fire), any other byte is received (0xF5 0x00 receives 0xF5).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

#include "engine/flash_image.h"
#include "engine/isp_engine.h"
#include "engine/mcu_catalogue.h"
#include "platform/virtual_clock.h"

namespace {

// Stands in for the window and the serial port. Setters that the engine reads back keep their
// value, the display calls do nothing, and no call blocks or asks a user.
class FuzzHost final : public IspHost {
 public:
  bool OpenPortRaw(unsigned, unsigned, char, unsigned, unsigned) override { return open = true; }
  void ClosePortRaw() override { open = false; }
  // Counts the bytes even when the port is closed, but reports success only while it is open, so
  // the engine also meets failing sends.
  bool SendRaw(const std::uint8_t*, std::size_t count) override {
    sent += count;
    return open;
  }
  IspRunInputs RunInputs() const override { return in; }
  // Writes into the inputs that RunInputs copies out, so the engine sees the new speed the next
  // time it asks.
  void SetBaud(int b, int s) override { in.baud = b, in.baudSel = s; }
  void SetUpgradeBaudSel(int s) override { in.upgradeBaudSel = s; }
  bool PortOpenFlag() const override { return portOpen; }
  void SetPortOpenFlag(bool o) override { portOpen = o; }
  bool Receiving() const override { return receiving; }
  void SetReceiving(bool on) override { receiving = on; }
  std::uint8_t ToolQuery() const override { return query; }
  void SetToolQuery(std::uint8_t q) override { query = q; }
  void SetToolVersion(int) override {}
  void SetToolSerial(std::uint32_t) override {}
  void ShowNotices(const IspNotices&) override {}
  std::optional<std::wstring> ChooseReadBackFile(const std::wstring&) override { return std::nullopt; }
  bool LoadProgramFile(const std::wstring&) override { return true; }
  void ReleaseProgramImage() override { g_flashImage.clear(); }
  void LogLine(const std::string&, bool) override {}
  void ClearLog() override {}
  void EnterBusyUi() override {}
  void RestoreIdleUi() override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void SetProgressStep(int) override {}
  void StepProgress() override {}
  void ClearHiddenEdit() override {}
  void UpdateControls() override {}
  void ShowReadBack(const std::uint8_t* data, std::size_t length) override {
    // The view reads what it is given.
    std::uint8_t x = 0;
    // Samples every 97th byte: a length of 3000 reads offsets 0, 97 and so on up to 2910. A buffer
    // much shorter than the stated length is thus read past its end, which a sanitizer reports.
    for (std::size_t i = 0; i < length; i += 97) x = static_cast<std::uint8_t>(x ^ data[i]);
    shown = x;
  }
  void SetStaticText(int, const std::wstring&) override {}
  void ShowBufferPage(int) override {}
  void EnableControl(int, bool) override {}
  void ShowToolQueryText(int, const std::wstring&) override {}

  bool open = true, portOpen = true, receiving = true;
  std::uint8_t query = 0;
  IspRunInputs in{.portNumber = 7, .portCount = 1, .portConfigured = true, .calibrateRc = true, .baud = 115200,
                  .baudSel = 8, .upgradeBaudSel = 8, .filePath = L"/nonexistent/program.bin"};
  std::size_t sent = 0;
  std::uint8_t shown = 0;
};

// Built once and kept for the whole run, since SetMainMcuList is given its address for each input.
const McuList& Catalogue() {
  static const McuList list = [] {
    McuList l;
    auto add = [&](int index, std::uint16_t model, std::uint16_t type, std::uint32_t flash) {
      auto m = std::make_shared<MCU>(index, "CHIP", model, "F");
      m->mcuType = type;
      m->flashSize = flash;
      l.push_back(m);
    };
    add(0, 0x0108, 0x000, 8192);
    add(1, 0x1116, 0x100, 16384);
    add(2, 0x2032, 0x200, 32768);
    add(3, 0x3364, 0x500, 65536);
    add(4, 0x4A01, 0x800, 131072);
    return l;
  }();
  return list;
}

// The low byte is a catalogue index and the 0x0F00 bits are the chip type: 0x3503 fits entry 3
// with type 0x500. 0x2748 and 0x2749 point far beyond the five entries, and 0x9000 and 0x7101
// differ from entries 0 and 1 in the top digit.
constexpr std::uint16_t kKeys[] = {0x0000, 0x1101, 0x2202, 0x3503, 0x4804, 0x2748, 0x2749, 0x9000, 0x7101};
constexpr int kStates[] = {ISP_IDLE,        ISP_SYNC,       ISP_BAUD_SELECT,  ISP_BAUD_TEST, ISP_SETUP,
                           ISP_ERASE,       ISP_WRITE,      ISP_VERIFY,       ISP_READ_ENABLE, ISP_READ,
                           ISP_LOADER_ERASE, ISP_LOADER,    ISP_RUN_SRAM,     ISP_BOX_DOWNLOAD, ISP_BOX_VERIFY,
                           ISP_DL_CHIP_INFO, ISP_DL_ERASE,  ISP_DL_WRITE,     ISP_DL_VERIFY, ISP_DL_END,
                           ISP_DL_READ,      ISP_DL_INIT,   42};
constexpr int kOps[] = {ISP_OP_PROGRAM, ISP_OP_WRITE_MODEL, ISP_OP_VERIFY, ISP_OP_READ};
constexpr int kRegions[] = {0x28, 0x2B, 0x04, 0x11};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // The engine keeps much of its state in globals, so they are reset for each input; otherwise a
  // crash would depend on earlier inputs and could not be replayed.
  ResetIspGlobals();
  g_serialError = false;
  SetMainMcuList(&Catalogue());

  FuzzHost host;
  platform::VirtualClock clock;
  platform::VirtualTimerHost timers(clock);
  // The remainder makes every byte value usable: byte 10 with nine keys gives entry 1, 0x1101.
  host.in.typeIndex = kKeys[data[0] % std::size(kKeys)];
  const std::uint8_t flags = data[2];
  const bool f800 = (host.in.typeIndex & 0x0F00) == 0x800;
  const std::uint64_t capacity = f800 ? 0x20000 : 0x10000;
  // The image always fills the whole capacity, 128 KiB for type 0x800 and 64 KiB otherwise, while
  // the payload may be only 3000 bytes of it.
  g_flashImage.assign(capacity, 0x5A);
  g_payloadLength = (flags & 0x80) ? capacity : 3000;
  host.in.image.m_MaxFileLength = capacity;
  host.in.image.m_nProgramLength = f800 ? 0x3000 : 3072;
  host.in.image.m_nProgramBlocks = f800 ? 24 : 24;
  if (flags & 0x40) g_readBackBuffer.assign(0x100, 0xFF);  // smaller than any read: the engine must grow it
  g_toolAnswered = flags & 1;
  g_ispVerify = (flags >> 1) & 1;
  g_ispReadFlag = (flags >> 2) & 1;
  g_checkRequested = (flags >> 3) & 1;
  g_downloaderLink = (flags >> 4) & 1;
  host.query = (flags >> 5) & 1;
  g_ispOperation = kOps[data[3] % std::size(kOps)];
  // Byte 3 is shared out: bits 0 and 1 pick the operation, bits 2 and 3 the region, and the upper
  // four bits the block index further down.
  g_writeType = kRegions[(data[3] >> 2) % std::size(kRegions)];

  auto engine = std::make_unique<IspEngine>(host, timers, clock);
  engine->TakeRunInputs();  // a run without its starter
  // Set after the run inputs are taken, so the engine starts in the middle of a run with its
  // inputs in place.
  SetIspState(kStates[data[1] % std::size(kStates)]);
  // At most 15 * 3 = 45, well below the total of 256.
  engine->m_nBlockIndex = (data[3] >> 4) * 3;
  engine->m_nBlockTotal = 256;
  g_blockTransferOn = 1;
  // The callback reaches the engine through the unique_ptr, so the clock must not move once the
  // engine has been reset.
  if (data[3] & 0x80) timers.SetTimer(TIMER_DL_LINK, 100, [&](unsigned id) { engine->OnTimer(id); });

  for (std::size_t i = 4; i < size; ++i) {
    if (data[i] == 0xF5 && i + 1 < size && data[i + 1] != 0) {
      // The bytes F5 0A move the clock by 10 ms. The increment takes the count byte, so it is not
      // received as data too.
      clock.AdvanceBy(data[++i]);
      continue;
    }
    if (data[i] == 0xF5 && ++i == size) break;
    engine->OnCommRxChar(data[i], 7);
    // Checked after each byte, so the abort comes at the very byte that overran the limit.
    if (g_rxCount > kRxRestartCount + 1) std::abort();
  }
  clock.AdvanceBy(2000);  // timers run out or keep pacing; either way nothing runs away
  // The engine goes before the catalogue pointer is cleared, so it never runs without a catalogue.
  engine.reset();
  SetMainMcuList(nullptr);
  g_readBackBuffer.clear();
  return 0;
}
