// The firmware-store commands of zk::ZEMRIKTool and the two composites built on them (listing the store,
// uploading an image).
#include <algorithm>
#include <set>
#include <stdexcept>

#include "device/device_errors.h"
#include "device/zemrik_tool.h"

namespace zk {

namespace {

// Milliseconds to wait for a reply. The three write-limit commands use the longer value below, the
// other store commands this one.
constexpr int kStoreTimeoutMs = 500;
constexpr int kLimitTimeoutMs = 1000;
// CreateFirmware throws this code in a CommandException for an empty name and an oversized chip
// name too, not just for a name that is too long.
constexpr int kNameTooLongCode = 162;
constexpr std::size_t kNamesFrom = 2;  // ID_FW_List reply: names from byte 2 to the end

// ID_FW_SetMeta sub-commands.
constexpr std::uint8_t kMetaUserCode = 3;
constexpr std::uint8_t kMetaAddTime = 4;
constexpr std::uint8_t kMetaTargetName = 7;

constexpr char kName62Text[] = "The length of name must be greater than 0 and less than 62.";
constexpr char kName46Text[] = "The length of name must be greater than 0 and less than 46.";
constexpr char kName57Text[] = "The length of name must be greater than 0 and less than 57.";
constexpr char kKeyText[] = "The length of key must be 16.";
constexpr char kTargetNameText[] = "The target internal name must be greater than 0 and less than 16.";

// Length is counted in bytes, max included. Callers run this before they build a request, so a
// refused name throws with nothing sent.
void RequireName(const std::string& name, std::size_t max, const char* text) {
  if (name.empty() || name.size() > max) throw std::invalid_argument(text);
}

// The start index is 16 bits wide, so no store holds more records than this.
constexpr std::size_t kMaxListedRecords = 0xFFFF;

}  // namespace

// Splits one reply into names at each zero byte. From byte 2 on, 41 00 42 43 00 00 gives "A" and
// "BC", and the second zero in a row ends the list. One call returns just the names of one reply,
// so ListFirmware repeats it with a growing start index. An empty vector stands for no reply as
// well as for no names.
std::vector<std::string> ZEMRIKTool::ListFirmwareNames(std::uint16_t startIndex) {
  std::vector<std::string> names;
  auto reply = Exchange(Request(ID_FW_List).U16(startIndex), kStoreTimeoutMs);
  if (!reply) return names;
  ExpectEcho(*reply, ID_FW_List, "ID_FW_List");
  StatusRuleA(*reply);
  std::string current;
  for (std::size_t i = kNamesFrom; i < reply->size(); ++i) {
    const std::uint8_t c = (*reply)[i];
    if (c != 0) {
      current.push_back(char(c));
      continue;
    }
    if (current.empty()) break;
    names.push_back(std::move(current));
    // A moved-from string has unspecified contents, so it must be cleared before the next name is
    // collected.
    current.clear();
  }
  // A name cut off by the end of the reply is dropped.
  return names;
}

// Fills info after the echo and status checks, so without a reply it keeps its old contents. The
// reply holds size in bytes 2-5, model in 6-7, verifyCode in 8-11 and addTime in 12-15; the name
// is taken from the argument.
bool ZEMRIKTool::GetFirmwareInfo(FirmwareInfo& info, const std::string& name) {
  RequireName(name, kFwNameMax, kName62Text);
  auto reply = Exchange(Request(ID_FW_Info).Counted(name), kStoreTimeoutMs);
  if (!reply) return false;
  ExpectEcho(*reply, ID_FW_Info, "ID_FW_Info");
  StatusRuleA(*reply);
  info.name = name;
  info.size = ReplyU32(*reply, 2);
  info.model = ReplyU16(*reply, 6);
  info.verifyCode = ReplyU32(*reply, 8);
  info.addTime = ReplyU32(*reply, 12);
  return true;
}

bool ZEMRIKTool::CreateFirmware(const std::string& name, std::uint32_t fileId, std::uint32_t chipCode,
                                std::uint32_t verifyCode, const std::string& chipName) {
  // An empty name is refused too: the programmer could not select, sync or delete it afterwards.
  if (name.empty() || name.size() > kFwCreateNameMax || chipName.size() > kFwCreateChipNameWidth) {
    throw CommandException(kNameTooLongCode);
  }
  Request request(ID_FW_Create);
  // The largest request fits the 64-byte report: command 1, length byte 1, name 32, three u32
  // values 12 and the fixed-width chip name 16 make 62.
  request.Counted(name).U32(fileId).U32(chipCode).U32(verifyCode).Padded(chipName, kFwCreateChipNameWidth);
  auto reply = Exchange(request, kStoreTimeoutMs);
  if (!reply) return false;
  ExpectEcho(*reply, ID_FW_Create, "ID_FW_Create");
  StatusRuleA(*reply);
  return true;
}

// Takes the expected echo from the request's own first byte, so it cannot drift from the command
// sent; name serves the echo check. False means either no reply or a false from StatusRuleB, and
// callers cannot tell the two apart.
bool ZEMRIKTool::RuleBCommand(const Request& request, int timeoutMs, const char* name) {
  auto reply = Exchange(request, timeoutMs);
  if (!reply) return false;
  ExpectEcho(*reply, request.bytes()[0], name);
  return StatusRuleB(*reply);
}

bool ZEMRIKTool::DeleteFirmware(const std::string& name) {
  RequireName(name, kFwNameMax, kName62Text);
  return RuleBCommand(Request(ID_FW_Delete).Counted(name), kStoreTimeoutMs, "ID_FW_Delete");
}

// offset is the position in the stored image: UploadFirmware passes 0, 512, 1024 and so on,
// refilling the cache before each call. The u32 ahead of it is zero in every request.
bool ZEMRIKTool::SyncCacheToFirmware(const std::string& name, std::uint32_t offset, std::uint32_t length) {
  RequireName(name, kFwSyncNameMax, kName62Text);
  Request request(ID_FW_SyncCacheToFw);
  request.Counted(name).U32(0).U32(offset).U32(length);
  return RuleBCommand(request, kStoreTimeoutMs, "ID_FW_SyncCacheToFw");
}

bool ZEMRIKTool::SetActiveFirmware(const std::string& name) {
  RequireName(name, kFwNameMax, kName62Text);
  return RuleBCommand(Request(ID_FW_SetActive).Counted(name), kStoreTimeoutMs, "ID_FW_SetActive");
}

bool ZEMRIKTool::SetFirmwareKey(const std::string& name, const Bytes& key) {
  RequireName(name, kFwKeyNameMax, kName46Text);
  // The key is sent without a length byte, so its size must be exact. Command, length byte, a
  // 46-byte name and the key fill all 64 bytes.
  if (key.size() != kFwKeySize) throw std::invalid_argument(kKeyText);
  Request request(ID_FW_SetKey);
  request.Counted(name).Raw(key.data(), key.size());
  return RuleBCommand(request, kStoreTimeoutMs, "ID_FW_SetKey");
}

bool ZEMRIKTool::SetFirmwareUserCode(const std::string& name, std::uint32_t userCode) {
  RequireName(name, kFwMetaNameMax, kName57Text);
  Request request(ID_FW_SetMeta);
  // The sub-command byte sits between the command and the name, which lowers the name bound: 1 + 1
  // + 1 + 57 + 4 = 64.
  request.U8(kMetaUserCode).Counted(name).U32(userCode);
  return RuleBCommand(request, kStoreTimeoutMs, "ID_FW_SetMeta");
}

bool ZEMRIKTool::SetFirmwareAddTime(const std::string& name, std::uint32_t addTime) {
  RequireName(name, kFwMetaNameMax, kName57Text);
  Request request(ID_FW_SetMeta);
  request.U8(kMetaAddTime).Counted(name).U32(addTime);
  return RuleBCommand(request, kStoreTimeoutMs, "ID_FW_SetMeta");
}

bool ZEMRIKTool::SetFirmwareTargetName(const std::string& name, const std::string& targetInternalName) {
  RequireName(name, kFwTargetNameMetaNameMax, kName46Text);
  if (targetInternalName.empty() || targetInternalName.size() > kFwTargetInternalNameMax) {
    throw std::invalid_argument(kTargetNameText);
  }
  Request request(ID_FW_SetMeta);
  // The internal name has no length byte; the request's zero fill ends it.
  request.U8(kMetaTargetName).Counted(name).Raw(reinterpret_cast<const std::uint8_t*>(targetInternalName.data()),
                                                 targetInternalName.size());
  return RuleBCommand(request, kStoreTimeoutMs, "ID_FW_SetMeta");
}

bool ZEMRIKTool::SetWriteLimit(std::uint32_t fileId, std::uint32_t maximum) {
  return RuleBCommand(Request(ID_FW_SetLimit).U32(fileId).U32(maximum), kLimitTimeoutMs, "ID_FW_SetLimit");
}

// The file id is read from the reply in bytes 1-4, followed by maxCount in 5-8 and count in 9-12.
// Without a reply info stays untouched.
bool ZEMRIKTool::GetWriteLimit(WriteLimitInfo& info, std::uint32_t fileId) {
  auto reply = Exchange(Request(ID_FW_GetLimit).U32(fileId), kLimitTimeoutMs);
  if (!reply) return false;
  ExpectEcho(*reply, ID_FW_GetLimit, "ID_FW_GetLimit");
  // No status byte: the values start at byte 1.
  info.fileId = ReplyU32(*reply, 1);
  info.maxCount = ReplyU32(*reply, 5);
  info.count = ReplyU32(*reply, 9);
  return true;
}

bool ZEMRIKTool::IncrementWriteCount(std::uint32_t fileId) {
  return RuleBCommand(Request(ID_FW_LimitInc).U32(fileId), kLimitTimeoutMs, "ID_FW_LimitInc");
}

// Pages through the store: after 7 records the next request starts at index 7. The loop ends on an
// empty page, on a page without a new name, or at the record limit. The page without a new name
// matters for a programmer that repeats its list, which would otherwise loop forever.
std::vector<FirmwareInfo> ZEMRIKTool::ListFirmware() {
  std::vector<FirmwareInfo> records;
  std::set<std::string> seen;
  std::vector<std::string> names = ListFirmwareNames(0);
  while (!names.empty()) {
    bool anyNew = false;
    for (const std::string& name : names) {
      // A programmer that ignores the start index lists the same names again: those are done.
      if (!seen.insert(name).second) continue;
      anyNew = true;
      FirmwareInfo info;
      // A name whose info request gets no reply is left out of the result. It is already in seen,
      // so it is not asked for again.
      if (GetFirmwareInfo(info, name)) records.push_back(std::move(info));
    }
    // Stopping at the limit also keeps the cast below lossless, since at most 65534 records reach
    // it.
    if (!anyNew || records.size() >= kMaxListedRecords) break;
    names = ListFirmwareNames(std::uint16_t(records.size()));
  }
  return records;
}

bool ZEMRIKTool::UploadFirmware(const std::string& name, std::uint32_t fileId, std::uint32_t chipCode,
                                std::uint32_t verifyCode, const std::string& chipName, std::uint32_t userCode,
                                std::uint32_t addTime, const Bytes& image, const ProgressCallback& progress) {
  // Creation stays outside the try block: when it fails or throws, nothing is deleted.
  if (!CreateFirmware(name, fileId, chipCode, verifyCode, chipName)) return false;
  // From here on a failure must not leave a truncated image selectable for offline programming.
  auto undo = [&] {
    try {
      DeleteFirmware(name);
    } catch (const std::exception&) {
      // Best effort: the failure being reported is the one that counts.
    }
  };
  try {
    if (progress) progress(0);
    int lastPercent = 0;
    // Each chunk is cached and synced before the next one replaces it. An image of 1300 bytes goes
    // out as 512, 512 and 276 bytes and reports 39, 78 and 100 percent. An empty image skips the
    // loop, and with it the division by its size.
    for (std::size_t offset = 0; offset < image.size();) {
      const std::size_t n = std::min(kFwUploadChunk, image.size() - offset);
      const Bytes chunk(image.begin() + offset, image.begin() + offset + n);
      if (!WriteCacheBlock(chunk) || !SyncCacheToFirmware(name, std::uint32_t(offset), std::uint32_t(n))) {
        undo();
        return false;
      }
      offset += n;
      // The product is formed in 64 bits because offset * 100 passes 32 bits once offset exceeds
      // 42949672.
      const int percent = int(std::uint64_t(offset) * 100 / image.size());
      if (percent != lastPercent) {
        lastPercent = percent;
        if (progress) progress(percent);
      }
    }
    if (!SetFirmwareUserCode(name, userCode) || !SetFirmwareAddTime(name, addTime)) {
      undo();
      return false;
    }
  } catch (...) {
    // Also reached when the progress callback throws, so a caller can abort an upload that way and
    // still have the image removed.
    undo();
    throw;
  }
  return true;
}

}  // namespace zk
