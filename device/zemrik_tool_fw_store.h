#pragma once
// Records and command bytes of the programmer's firmware store. The commands themselves are members of
// zk::ZEMRIKTool (device/zemrik_tool.h), implemented in zemrik_tool_fw_store.cpp.
//
// Stored-image names are narrow byte strings, sent as one length byte and the bytes, no terminator. Every
// command refuses a name outside its bound before anything is sent.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zk {

enum FirmwareStoreCommandId : std::uint8_t {
  ID_FW_List = 0x60,
  ID_FW_Info = 0x61,
  ID_FW_Create = 0x62,
  ID_FW_Delete = 0x65,
  ID_FW_SyncCacheToFw = 0x66,
  ID_FW_SetActive = 0x67,
  ID_FW_SetKey = 0x68,
  ID_FW_SetMeta = 0x69,
  ID_FW_SetLimit = 0x6C,
  ID_FW_GetLimit = 0x6D,
  ID_FW_LimitInc = 0x6E,
};

// One stored image. A new record has an empty name and zero fields.
struct FirmwareInfo {
  std::string name;
  std::uint32_t size = 0;        // bytes
  std::uint16_t model = 0;       // the chip's model id
  std::uint32_t verifyCode = 0;  // given when the image was created
  std::uint32_t addTime = 0;     // seconds since 1970-01-01 UTC
};

// The write-count limit the programmer keeps per file id, in the order of the reply.
struct WriteLimitInfo {
  std::uint32_t fileId = 0;
  std::uint32_t maxCount = 0;
  std::uint32_t count = 0;
};

// Name bounds in bytes (what fits the 64-byte request).
inline constexpr std::size_t kFwCreateNameMax = 32;
inline constexpr std::size_t kFwCreateChipNameWidth = 16;
inline constexpr std::size_t kFwNameMax = 62;            // Info, Delete, SetActive
inline constexpr std::size_t kFwSyncNameMax = 50;        // 64 - command - length byte - three u32
inline constexpr std::size_t kFwKeyNameMax = 46;
inline constexpr std::size_t kFwKeySize = 16;
inline constexpr std::size_t kFwMetaNameMax = 57;        // sub-commands 3 and 4
inline constexpr std::size_t kFwTargetNameMetaNameMax = 45;
inline constexpr std::size_t kFwTargetInternalNameMax = 16;

// Upload chunk: one cache fill and one ID_FW_SyncCacheToFw.
inline constexpr std::size_t kFwUploadChunk = 512;

}  // namespace zk

using FirmwareInfo = zk::FirmwareInfo;
using WriteLimitInfo = zk::WriteLimitInfo;
