#pragma once
// The simulated programmer's firmware-update side, as its firmware sees it: the mode (2 its application,
// 1 the upgrade mode), the mode switch, after which the programmer leaves the bus and comes back a little
// later as a new HID device (possibly under another serial number, which it names beforehand through
// ID_Info selector 7), and the memory commands on its own flash, which answer only in upgrade mode. The
// flash below the application area holds the loader: it is never erased or written.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/programmer/sim_programmer.h"

namespace sim {

namespace cmd {
inline constexpr std::uint8_t kUpgradeGetMode = 0xE0;
inline constexpr std::uint8_t kUpgradeRead = 0xE1;
inline constexpr std::uint8_t kUpgradeWrite = 0xE2;
inline constexpr std::uint8_t kUpgradeErase = 0xE3;
inline constexpr std::uint8_t kUpgradeSetMode = 0xE4;
}  // namespace cmd

struct UpgradeState {
  std::uint8_t mode = 2;                  // what ID_UPGRADE_GET_MODE reports (tests may set any value)
  std::uint32_t flashBase = 0x08000000;
  std::uint32_t appStart = 0x08005800;    // below: the loader, refused with status 11
  std::size_t pageSize = 2048;
  Report flash = Report(256 * 1024, 0xFF);
  bool comesBack = true;                   // after a mode switch
  int replugDelayMs = 20;                  // real time off the bus
  std::optional<std::wstring> serialAfterSwitch;  // the serial number of the device that comes back
  std::string versionAfterUpdate;          // the version text after a switch back to the application
  std::vector<std::uint8_t> modeSwitches;  // every mode asked for, in order
  std::vector<std::uint32_t> erasedPages;  // addresses, in order
  int memoryRequestsInAppMode = 0;         // memory commands refused because the mode was not 1
};

class SimUpgradeMode {
 public:
  // Registers the handlers on programmer, which stays plugged in by the test.
  explicit SimUpgradeMode(std::shared_ptr<SimProgrammer> programmer);
  // Waits for a device that is still off the bus.
  ~SimUpgradeMode();
  SimUpgradeMode(const SimUpgradeMode&) = delete;
  SimUpgradeMode& operator=(const SimUpgradeMode&) = delete;

  template <typename F>
  auto With(F f) {
    return programmer_->WithState([&](ProgrammerState&) { return f(*state_); });
  }
  // The flash from base, n bytes.
  Report FlashAt(std::uint32_t address, std::size_t n);
  // Waits until a device that left the bus is back (or has stayed away for good).
  void WaitBack();

 private:
  void Leave(std::uint8_t mode);

  std::shared_ptr<SimProgrammer> programmer_;
  std::shared_ptr<UpgradeState> state_;
  std::thread replug_;
};

}  // namespace sim
