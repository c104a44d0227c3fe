#pragma once
// The simulated programmer's firmware store, as its firmware keeps it: images by name with their content,
// file id, chip code (the model is its low half), verify code, chip name, user code, add time, key and target
// internal name; the active image; the write-count limits per file id. Requests are decoded field by field
// (a field out of its bounds or a nonzero byte beyond the fields is a protocol error of the programmer).
//
// Install it on a programmer; its state lives under the programmer's lock (With).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/programmer/sim_programmer.h"

namespace sim {

namespace cmd {
inline constexpr std::uint8_t kFwList = 0x60;
inline constexpr std::uint8_t kFwInfo = 0x61;
inline constexpr std::uint8_t kFwCreate = 0x62;
inline constexpr std::uint8_t kFwDelete = 0x65;
inline constexpr std::uint8_t kFwSync = 0x66;
inline constexpr std::uint8_t kFwSetActive = 0x67;
inline constexpr std::uint8_t kFwSetKey = 0x68;
inline constexpr std::uint8_t kFwSetMeta = 0x69;
inline constexpr std::uint8_t kFwSetLimit = 0x6C;
inline constexpr std::uint8_t kFwGetLimit = 0x6D;
inline constexpr std::uint8_t kFwLimitInc = 0x6E;
}  // namespace cmd

namespace status {
inline constexpr std::uint8_t kNoSuchFirmware = 16;
inline constexpr std::uint8_t kFirmwareExists = 17;
}  // namespace status

struct StoredImage {
  std::string name;
  std::uint32_t fileId = 0;
  std::uint32_t chipCode = 0;
  std::uint32_t verifyCode = 0;
  std::string chipName;
  Report data;
  std::optional<std::uint32_t> userCode;
  std::optional<std::uint32_t> addTime;
  std::optional<Report> key;
  std::optional<std::string> targetName;
  struct Sync {
    std::uint32_t offset, length;
  };
  std::vector<Sync> syncs;
};

struct WriteLimit {
  std::uint32_t maxCount = 0;
  std::uint32_t count = 0;
};

struct FirmwareStoreState {
  std::vector<StoredImage> images;  // in the order they were created
  std::optional<std::string> active;
  std::map<std::uint32_t, WriteLimit> limits;
  std::size_t maxImages = 32;           // a create beyond this answers status 1
  std::size_t maxImageSize = 0x40000;   // a sync beyond this answers status 11
  bool ignoreStartIndex = false;        // ID_FW_List always lists from the first image
  std::uint32_t unknownLimitFileId = 0xFFFFFFFF;  // ID_FW_GetLimit's id for a file id without a limit
  int creates = 0, deletes = 0;

  StoredImage* Find(const std::string& name);
};

class SimFirmwareStore {
 public:
  // Registers the store's handlers on programmer (which must outlive this object's use).
  explicit SimFirmwareStore(SimProgrammer& programmer);

  template <typename F>
  auto With(F f) {
    return programmer_.WithState([&](ProgrammerState&) { return f(*state_); });
  }
  // An image as if created earlier (content, fields); replaces one of the same name.
  void Add(StoredImage image);
  std::optional<StoredImage> Image(const std::string& name);
  std::vector<std::string> Names();

 private:
  SimProgrammer& programmer_;
  std::shared_ptr<FirmwareStoreState> state_;
};

}  // namespace sim
