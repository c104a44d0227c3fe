/*
 * Simulates the firmware storage of a programmer by registering one handler for each storage
 * command. A handler reads its fields in wire order, closes the request with End, looks the image
 * up by name and answers with a status or a filled report. The handlers and the store object share
 * one state: an image is created first, then filled from the programmer's cache by syncs, and can
 * then be given a key and other details or made active. The remaining methods let a test add
 * images and look at them through With.
 */
#include "tests/sim/programmer/sim_fw_store.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::size_t kPayload = 64;
constexpr std::size_t kNamesFrom = 2;
constexpr std::size_t kCreateNameMax = 32;
// A 64-byte report less the command byte and the length byte.
constexpr std::size_t kNameMax = 62;
constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kChipNameWidth = 16;
constexpr std::size_t kTargetNameMax = 16;

void PutU32(Report& r, std::size_t at, std::uint32_t v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) r[at + i] = std::uint8_t(v >> (8 * i));
}

// One length byte, then that many name bytes; a length outside 1..max is a protocol error.
std::string Name(FieldReader& in, std::size_t max, const char* what) {
  const std::uint8_t n = in.U8();
  if (n == 0 || n > max) in.Error(std::string(what) + ": name length " + std::to_string(n));
  // A length byte can say up to 255, so the read is capped at one report of 64 bytes.
  const Report bytes = in.Take(std::min<std::size_t>(n, kPayload));
  std::string name(bytes.begin(), bytes.end());
  if (name.find('\0') != std::string::npos) in.Error(std::string(what) + ": zero byte inside the name");
  return name;
}

}  // namespace

// The pointer leads into the images vector and is valid only until an image is added or removed.
StoredImage* FirmwareStoreState::Find(const std::string& name) {
  auto it = std::find_if(images.begin(), images.end(), [&](const StoredImage& i) { return i.name == name; });
  return it == images.end() ? nullptr : &*it;
}

SimFirmwareStore::SimFirmwareStore(SimProgrammer& programmer)
    : programmer_(programmer), state_(std::make_shared<FirmwareStoreState>()) {
  // The handlers capture the shared state, not this object, so the state lives as long as any
  // handler that uses it.
  auto st = state_;

  // Lists the names page by page: the request gives the index to start from, and names are added
  // while they fit. With 20-byte names, each takes 21 bytes from offset 2 on, so two end at 44 and
  // a third would need 65; the next request starts at index 2. A start past the end gives an empty
  // list.
  programmer.SetHandler(cmd::kFwList, [st](SimProgrammer::Call& c) {
    std::uint16_t start = c.in.U16();
    c.in.End();
    // With this switch set, each request is answered from the first name, whatever index it gives.
    if (st->ignoreStartIndex) start = 0;
    Report r = SimProgrammer::Answer(cmd::kFwList, status::kOk);
    std::size_t at = kNamesFrom;
    for (std::size_t i = start; i < st->images.size(); ++i) {
      const std::string& name = st->images[i].name;
      if (at + name.size() + 1 > kPayload) break;  // the next name and its zero must fit whole
      std::copy(name.begin(), name.end(), r.begin() + at);
      at += name.size() + 1;
    }
    return r;  // the zero fill after the last name is the empty name that ends the list
  });

  programmer.SetHandler(cmd::kFwInfo, [st](SimProgrammer::Call& c) {
    const std::string name = Name(c.in, kNameMax, "ID_FW_Info");
    c.in.End();
    const StoredImage* image = st->Find(name);
    if (!image) return SimProgrammer::Answer(cmd::kFwInfo, status::kNoSuchFirmware);
    Report r = SimProgrammer::Answer(cmd::kFwInfo, status::kOk);
    PutU32(r, 2, std::uint32_t(image->data.size()));
    // Only the low 16 bits of the chip code fit here, though an image is created with 32.
    r[6] = std::uint8_t(image->chipCode);
    r[7] = std::uint8_t(image->chipCode >> 8);
    PutU32(r, 8, image->verifyCode);
    // An image whose time was never set reports 0.
    PutU32(r, 12, image->addTime.value_or(0));
    return r;
  });

  programmer.SetHandler(cmd::kFwCreate, [st](SimProgrammer::Call& c) {
    StoredImage image;
    image.name = Name(c.in, kCreateNameMax, "ID_FW_Create");
    image.fileId = c.in.U32();
    image.chipCode = c.in.U32();
    image.verifyCode = c.in.U32();
    image.chipName = c.in.Padded(kChipNameWidth);
    c.in.End();
    if (image.name.empty()) return SimProgrammer::Answer(cmd::kFwCreate, status::kNoSuchFirmware);
    // A duplicate name is reported before a full store, so creating an existing image gives the
    // same answer at any fill level.
    if (st->Find(image.name)) return SimProgrammer::Answer(cmd::kFwCreate, status::kFirmwareExists);
    if (st->images.size() >= st->maxImages) return SimProgrammer::Answer(cmd::kFwCreate, status::kFailed);
    st->images.push_back(std::move(image));
    ++st->creates;
    return SimProgrammer::Answer(cmd::kFwCreate, status::kOk);
  });

  programmer.SetHandler(cmd::kFwDelete, [st](SimProgrammer::Call& c) {
    const std::string name = Name(c.in, kNameMax, "ID_FW_Delete");
    c.in.End();
    auto it = std::find_if(st->images.begin(), st->images.end(), [&](const StoredImage& i) { return i.name == name; });
    if (it == st->images.end()) return SimProgrammer::Answer(cmd::kFwDelete, status::kNoSuchFirmware);
    st->images.erase(it);
    // Deleting the active image leaves none active, so active does not go on naming an image that
    // is gone.
    if (st->active == name) st->active.reset();
    ++st->deletes;
    return SimProgrammer::Answer(cmd::kFwDelete, status::kOk);
  });

  // Copies the first length bytes of the programmer's cache to offset in the image. The cache has
  // to be filled beforehand; it is left unchanged, and an image longer than the cache is built by
  // several syncs.
  programmer.SetHandler(cmd::kFwSync, [st](SimProgrammer::Call& c) {
    const std::string name = Name(c.in, kNameMax, "ID_FW_SyncCacheToFw");
    if (c.in.U32() != 0) c.in.Error("ID_FW_SyncCacheToFw: the first u32 is not zero");
    const std::uint32_t offset = c.in.U32();
    const std::uint32_t length = c.in.U32();
    c.in.End();
    StoredImage* image = st->Find(name);
    if (!image) return SimProgrammer::Answer(cmd::kFwSync, status::kNoSuchFirmware);
    // Added in 64 bits so that the sum cannot wrap: offset 0xFFFFFFF0 with length 0x20 would come
    // out as 0x10 in 32 bits and pass the size check.
    const std::uint64_t end = std::uint64_t(offset) + length;
    // An offset equal to the current size appends; a larger one is refused, as it would leave a
    // gap. With 100 bytes stored, offset 100 is accepted and 101 is not.
    if (length > c.state.cache.size() || offset > image->data.size() || end > st->maxImageSize) {
      return SimProgrammer::Answer(cmd::kFwSync, status::kOutOfRange);
    }
    // The image only grows: a sync that ends inside it overwrites bytes and keeps the size.
    if (end > image->data.size()) image->data.resize(std::size_t(end), 0xFF);
    std::copy_n(c.state.cache.begin(), length, image->data.begin() + offset);
    // Accepted syncs are kept in order, so a test can check how the program split the image.
    image->syncs.push_back({offset, length});
    return SimProgrammer::Answer(cmd::kFwSync, status::kOk);
  });

  programmer.SetHandler(cmd::kFwSetActive, [st](SimProgrammer::Call& c) {
    const std::string name = Name(c.in, kNameMax, "ID_FW_SetActive");
    c.in.End();
    if (!st->Find(name)) return SimProgrammer::Answer(cmd::kFwSetActive, status::kNoSuchFirmware);
    st->active = name;
    return SimProgrammer::Answer(cmd::kFwSetActive, status::kOk);
  });

  programmer.SetHandler(cmd::kFwSetKey, [st](SimProgrammer::Call& c) {
    // The longest name that fits in 64 bytes beside the command byte, the length byte and the 16
    // key bytes.
    const std::string name = Name(c.in, 46, "ID_FW_SetKey");
    const Report key = c.in.Take(kKeyBytes);
    c.in.End();
    StoredImage* image = st->Find(name);
    if (!image) return SimProgrammer::Answer(cmd::kFwSetKey, status::kNoSuchFirmware);
    image->key = key;
    return SimProgrammer::Answer(cmd::kFwSetKey, status::kOk);
  });

  // The first byte selects the layout: 3 and 4 carry a name and a number, 7 a name and a target
  // name. The request is read completely before the image is looked up, so format errors are
  // noticed even for an unknown name.
  programmer.SetHandler(cmd::kFwSetMeta, [st](SimProgrammer::Call& c) {
    const std::uint8_t sub = c.in.U8();
    std::string name;
    std::optional<std::uint32_t> number;
    std::string target;
    if (sub == 3 || sub == 4) {
      // 64 bytes less the command, the sub-command, the length byte and the 4-byte number leave
      // 57.
      name = Name(c.in, 57, "ID_FW_SetMeta");
      number = c.in.U32();
    } else if (sub == 7) {
      // 45 leaves room for 16 bytes of target name after the three leading bytes and the name.
      name = Name(c.in, 45, "ID_FW_SetMeta 7");
      // No length byte: the name runs to the first zero of the request's fill.
      target = c.in.Padded(kPayload - c.in.offset());
      if (target.empty() || target.size() > kTargetNameMax) {
        c.in.Error("ID_FW_SetMeta 7: target name of " + std::to_string(target.size()) + " bytes");
      }
    } else {
      c.in.Error("ID_FW_SetMeta sub-command " + std::to_string(sub));
      return SimProgrammer::Answer(cmd::kFwSetMeta, status::kInvalid);
    }
    c.in.End();
    StoredImage* image = st->Find(name);
    if (!image) return SimProgrammer::Answer(cmd::kFwSetMeta, status::kNoSuchFirmware);
    if (sub == 3) image->userCode = number;
    if (sub == 4) image->addTime = number;
    if (sub == 7) image->targetName = target;
    return SimProgrammer::Answer(cmd::kFwSetMeta, status::kOk);
  });

  programmer.SetHandler(cmd::kFwSetLimit, [st](SimProgrammer::Call& c) {
    const std::uint32_t id = c.in.U32();
    const std::uint32_t max = c.in.U32();
    c.in.End();
    st->limits[id].maxCount = max;  // a new limit starts at count 0; an old one keeps its count
    return SimProgrammer::Answer(cmd::kFwSetLimit, status::kOk);
  });

  // This answer has no status byte: the id follows the command directly, then the maximum and the
  // count. For an unknown id it carries unknownLimitFileId and zeros, so the caller has to compare
  // the id with the one it asked for.
  programmer.SetHandler(cmd::kFwGetLimit, [st](SimProgrammer::Call& c) {
    const std::uint32_t id = c.in.U32();
    c.in.End();
    Report r(kPayload, 0);
    r[0] = cmd::kFwGetLimit;
    auto it = st->limits.find(id);
    if (it == st->limits.end()) {
      PutU32(r, 1, st->unknownLimitFileId);
    } else {
      PutU32(r, 1, id);
      PutU32(r, 5, it->second.maxCount);
      PutU32(r, 9, it->second.count);
    }
    return r;
  });

  programmer.SetHandler(cmd::kFwLimitInc, [st](SimProgrammer::Call& c) {
    const std::uint32_t id = c.in.U32();
    c.in.End();
    auto it = st->limits.find(id);
    // Counting does not create a limit; one must have been set for this id before.
    if (it == st->limits.end()) return SimProgrammer::Answer(cmd::kFwLimitInc, status::kInvalid);
    ++it->second.count;
    return SimProgrammer::Answer(cmd::kFwLimitInc, status::kOk);
  });
}

// An image with the same name is replaced as a whole and keeps its place in the list, so names
// stay unique. The maxImages limit is not applied here.
void SimFirmwareStore::Add(StoredImage image) {
  With([&](FirmwareStoreState& s) {
    if (StoredImage* old = s.Find(image.name)) {
      *old = std::move(image);
    } else {
      s.images.push_back(std::move(image));
    }
  });
}

// Returns a copy, which later commands do not change.
std::optional<StoredImage> SimFirmwareStore::Image(const std::string& name) {
  return With([&](FirmwareStoreState& s) -> std::optional<StoredImage> {
    const StoredImage* image = s.Find(name);
    if (!image) return std::nullopt;
    return *image;
  });
}

// The order is that of storage, the same one the list command's start index counts in.
std::vector<std::string> SimFirmwareStore::Names() {
  return With([](FirmwareStoreState& s) {
    std::vector<std::string> names;
    for (const auto& i : s.images) names.push_back(i.name);
    return names;
  });
}

}  // namespace sim
