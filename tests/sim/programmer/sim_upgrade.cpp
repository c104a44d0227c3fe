/*
 * Adds the upgrade commands to a SimProgrammer: reporting and switching the mode, and reading,
 * writing and erasing a flash image. The memory handlers work in upgrade mode only; otherwise they
 * count the request and answer kInvalid. A mode switch takes the programmer off the HID bus, and a
 * thread later sets the new mode and plugs it in again. WaitBack joins that thread, so call it
 * before relying on the new mode.
 */
#include "tests/sim/programmer/sim_upgrade.h"

#include <algorithm>
#include <chrono>

#include "tests/sim/programmer/sim_hid_bus.h"

namespace sim {

namespace {

constexpr std::size_t kPayload = 64;
constexpr std::size_t kReadMax = 60;
// 64 bytes less the command, the reserved byte, a 4-byte address and a 2-byte count.
constexpr std::size_t kWriteMax = 56;
constexpr std::uint8_t kModeUpgrade = 1;

bool InFlash(const UpgradeState& s, std::uint32_t address, std::size_t n) {
  // The sums are 64-bit so that an address near the top of the 32-bit range cannot wrap into the
  // flash. Callers subtract flashBase after this check, so appStart must not lie below flashBase.
  return address >= s.appStart && std::uint64_t(address) + n <= std::uint64_t(s.flashBase) + s.flash.size();
}

// Byte 1 of the memory commands is reserved and must be 0.
void Reserved(FieldReader& in, const char* what) {
  if (in.U8() != 0) in.Error(std::string(what) + ": byte 1 is not 0");
}

}  // namespace

SimUpgradeMode::SimUpgradeMode(std::shared_ptr<SimProgrammer> programmer)
    : programmer_(std::move(programmer)), state_(std::make_shared<UpgradeState>()) {
  auto st = state_;

  programmer_->SetHandler(cmd::kUpgradeGetMode, [st](SimProgrammer::Call& c) {
    c.in.End();
    Report r(kPayload, 0);
    // Byte 1 carries the mode where other answers have a status, so Answer is not used.
    r[0] = cmd::kUpgradeGetMode;
    r[1] = st->mode;
    return r;
  });

  programmer_->SetHandler(cmd::kUpgradeSetMode, [this, st](SimProgrammer::Call& c) {
    const std::uint8_t mode = c.in.U8();
    c.in.End();
    // Recorded before the check, so rejected modes appear in the list too.
    st->modeSwitches.push_back(mode);
    if (mode != 1 && mode != 2) {
      c.in.Error("ID_UPGRADE_SET_MODE " + std::to_string(mode));
      return Report();
    }
    Leave(mode);
    return Report();  // the firmware restarts without answering
  });

  programmer_->SetHandler(cmd::kUpgradeRead, [st](SimProgrammer::Call& c) {
    Reserved(c.in, "ID_UPGRADE_RD_MEM");
    const std::uint32_t address = c.in.U32();
    const std::uint16_t length = c.in.U16();
    c.in.End();
    if (length > kReadMax) c.in.Error("ID_UPGRADE_RD_MEM of " + std::to_string(length) + " bytes");
    if (st->mode != kModeUpgrade) {
      ++st->memoryRequestsInAppMode;
      return SimProgrammer::Answer(cmd::kUpgradeRead, status::kInvalid);
    }
    // Tests the length as requested, not as clipped below: a read that runs past the end is
    // refused rather than shortened.
    if (!InFlash(*st, address, length)) return SimProgrammer::Answer(cmd::kUpgradeRead, status::kOutOfRange);
    std::size_t t = std::min<std::size_t>(length, kReadMax);
    if (c.shortCount) t = std::min<std::size_t>(t, *c.shortCount);
    Report r = SimProgrammer::Answer(cmd::kUpgradeRead, status::kOk);
    r[2] = std::uint8_t(t);
    r[3] = std::uint8_t(t >> 8);
    const std::size_t at = address - st->flashBase;
    std::copy_n(st->flash.begin() + std::ptrdiff_t(at), t, r.begin() + 4);
    return r;
  });

  programmer_->SetHandler(cmd::kUpgradeWrite, [st](SimProgrammer::Call& c) {
    Reserved(c.in, "ID_UPGRADE_WR_MEM");
    const std::uint32_t address = c.in.U32();
    const std::uint16_t n = c.in.U16();
    if (n > kWriteMax) c.in.Error("ID_UPGRADE_WR_MEM of " + std::to_string(n) + " bytes");
    const Report data = c.in.Take(std::min<std::size_t>(n, kWriteMax));
    c.in.End();
    if (st->mode != kModeUpgrade) {
      ++st->memoryRequestsInAppMode;
      return SimProgrammer::Answer(cmd::kUpgradeWrite, status::kInvalid);
    }
    if (!InFlash(*st, address, data.size())) return SimProgrammer::Answer(cmd::kUpgradeWrite, status::kOutOfRange);
    const std::size_t at = address - st->flashBase;
    // Writing 0x3C over 0xF0 leaves 0x30; only an erase brings bits back to 1.
    for (std::size_t i = 0; i < data.size(); ++i) st->flash[at + i] &= data[i];  // programming clears bits
    return SimProgrammer::Answer(cmd::kUpgradeWrite, status::kOk);
  });

  programmer_->SetHandler(cmd::kUpgradeErase, [st](SimProgrammer::Call& c) {
    Reserved(c.in, "ID_UPGRADE_ERASE");
    const std::uint32_t address = c.in.U32();
    const std::uint16_t pages = c.in.U16();
    c.in.End();
    // Recorded only; the handler goes on to erase the single page at address.
    if (pages != 1) c.in.Error("ID_UPGRADE_ERASE of " + std::to_string(pages) + " pages");
    if (st->mode != kModeUpgrade) {
      ++st->memoryRequestsInAppMode;
      return SimProgrammer::Answer(cmd::kUpgradeErase, status::kInvalid);
    }
    // Comes before the range check, so a misaligned address outside the flash answers kInvalid,
    // not kOutOfRange.
    if ((address - st->flashBase) % st->pageSize != 0) return SimProgrammer::Answer(cmd::kUpgradeErase, status::kInvalid);
    if (!InFlash(*st, address, st->pageSize)) return SimProgrammer::Answer(cmd::kUpgradeErase, status::kOutOfRange);
    std::fill_n(st->flash.begin() + std::ptrdiff_t(address - st->flashBase), st->pageSize, 0xFF);
    st->erasedPages.push_back(address);
    return SimProgrammer::Answer(cmd::kUpgradeErase, status::kOk);
  });
}

// The thread uses this object, and destroying a std::thread that is still joinable ends the
// process.
SimUpgradeMode::~SimUpgradeMode() { WaitBack(); }

// Returns at once when no switch is pending. Call it without the programmer's lock, which the
// thread needs in order to finish.
void SimUpgradeMode::WaitBack() {
  if (replug_.joinable()) replug_.join();
}

// Returns a copy. The range is not checked, so it must lie within the flash, counted from
// flashBase.
Report SimUpgradeMode::FlashAt(std::uint32_t address, std::size_t n) {
  return With([&](UpgradeState& s) {
    const std::size_t at = address - s.flashBase;
    return Report(s.flash.begin() + std::ptrdiff_t(at), s.flash.begin() + std::ptrdiff_t(at + n));
  });
}

// Runs under the programmer's lock (inside a handler): off the bus now, back later on a thread of its own.
void SimUpgradeMode::Leave(std::uint8_t mode) {
  HidBus::Instance().Unplug(*programmer_);
  if (replug_.joinable()) replug_.join();
  // Without a return the mode also stays as it was, since only the thread below sets it.
  if (!state_->comesBack) return;
  const int delay = state_->replugDelayMs;
  replug_ = std::thread([this, mode, delay] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    // Mode, serial number and version change before Plug, so a host that sees the device return
    // finds the new values.
    programmer_->WithState([&](ProgrammerState& p) {
      state_->mode = mode;
      if (state_->serialAfterSwitch) programmer_->serialNumber = *state_->serialAfterSwitch;
      // Only a switch to mode 2 brings in the new version text; an empty one leaves the old text.
      if (mode == 2 && !state_->versionAfterUpdate.empty()) p.versionText = state_->versionAfterUpdate;
    });
    programmer_->path.clear();  // a new device node
    HidBus::Instance().Plug(programmer_);
  });
}

}  // namespace sim
