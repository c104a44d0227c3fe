#pragma once
// Pieces of the firmware store dialog tests: a recording add host, program files on disk, and the programmer
// with its store on the simulated bus.
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/encrypted_file.h"
#include "engine/firmware_store.h"
#include "engine/mcu_catalogue.h"
#include "tests/hid/hid_test_support.h"
#include "tests/sim/programmer/sim_fw_store.h"

namespace storetest {

class RecordingAddHost : public FirmwareAddHost {
 public:
  void Box(unsigned textId, const std::string& detail) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back("box " + std::to_string(textId) + (detail.empty() ? "" : ": " + detail));
  }
  void Log(const std::string& line, bool red) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back((red ? "red " : "log ") + line);
  }
  void Progress(int percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress.push_back(percent);
  }
  void Refresh() override {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back("refresh");
  }
  std::uint32_t Now() override { return 1700000000; }

  std::vector<std::string> events;
  std::vector<int> progress;

 private:
  std::mutex mutex_;
};

inline std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 7) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(i * 29 + seed);
  return b;
}

inline std::string WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

inline const char kFileKey[] = "K3y-Of_16-Chars!";

// An encrypted program file (.zkb) for chip, as the Writer panel writes it.
inline std::vector<std::uint8_t> ZkbFor(const MCU& chip, const std::vector<std::uint8_t>& image,
                                        const WriterSettings& settings) {
  ProgramFileContent c;
  c.kind = ProgramFileKind::kZkb;
  c.writer = settings;
  c.writer.m_bKeyEnable = 1;
  std::copy_n(kFileKey, 16, c.writer.m_key.begin());
  c.writer.m_nKeyLength = 16;
  c.typeIndex = chip.GetTypeIndex();
  c.model = chip.model;
  c.mcuName = L"chip";
  c.image = image.data();
  c.payloadLength = image.size();
  // The checksum the writer stores: the byte sum over the flash (the program, then 0xFF) plus twice the flash
  // size plus one, for the 0x800 family the XOR of the program's little-endian words (0xFF after it).
  auto at = [&image](std::size_t i) -> std::uint32_t { return i < image.size() ? image[i] : 0xFF; };
  if (chip.mcuType != 0x800) {
    c.checksum = 2 * chip.flashSize + 1;
    for (std::size_t i = 0; i < chip.flashSize; ++i) c.checksum += at(i);
  } else {
    for (std::size_t i = 0; i < image.size(); i += 4)
      c.checksum ^= at(i) | at(i + 1) << 8 | at(i + 2) << 16 | at(i + 3) << 24;
  }
  return BuildProgramFileBytes(c);
}

// The programmer with its store, plugged in; the chips of the catalogue as the main list.
class StoreFixture : public hidtest::ProgrammerFixture {
 public:
  // Public, so that the rows of table tests reach them.
  using hidtest::ProgrammerFixture::home;
  using hidtest::ProgrammerFixture::programmer;

  void SetUp() override {
    ProgrammerFixture::SetUp();
    store = std::make_unique<sim::SimFirmwareStore>(*programmer);
    SetMainMcuList(&GetMcuCatalogue());
  }
  void TearDown() override {
    SetMainMcuList(nullptr);
    ProgrammerFixture::TearDown();
  }
  std::string Path(const std::string& name) const { return home.path() + "/" + name; }

  std::unique_ptr<sim::SimFirmwareStore> store;
};

}  // namespace storetest
