#pragma once
// The work of the firmware store dialog below the window: reading the programmer's store for the list, and
// adding one program file (image, chip, verify code, checks, upload, key and write limit). The dialog shows
// what these report; the add reaches the window only through FirmwareAddHost and may run on a worker thread.
#include <cstdint>
#include <string>
#include <vector>

#include "device/zemrik_tool.h"
#include "engine/encrypted_file.h"
#include "engine/mcu.h"

// Add is offered while the store holds fewer entries than this.
inline constexpr std::size_t kFirmwareStoreMaxEntries = 50;

// The version text is at least kFirmwareStoreVersion; a text that does not parse is lower.
bool FirmwareStoreVersionAccepted(const std::string& versionText);
// The stored name of a file: its name without directory ('/' or '\') and without extension.
std::string FirmwareNameOfPath(const std::string& path);
// The lower-cased last four characters are ".hex", ".bin", ".zkb" or ".zkp".
bool IsFirmwareFilePath(const std::string& path);
// The user-code edit: "" is 0; otherwise decimal digits only, at most 0xFFFFFFFF. False for anything else.
bool ParseUserCode(const std::string& text, std::uint32_t& code);
// 2 x flashSize + 1 plus every byte of the flash: the image's bytes, 0xFF beyond it (u32, wrapping).
std::uint32_t FirmwareVerifyCode(const std::vector<std::uint8_t>& image, std::uint32_t flashSize);
// The add time as the list shows it: local time "%d-%d-%d %02d:%02d:%02d".
std::string FormatAddTime(std::uint32_t secondsSince1970);

struct FirmwareImage {
  std::vector<std::uint8_t> image;  // empty when the file gave nothing
  ProgramFileInfo info;             // encrypted program and production project files only
  bool encrypted = false;
};
// By the name's last four characters: ".hex" through the stream reader, ".zkb"/".zkp" through the encrypted
// file reader (the body), anything else (or a path under 5 characters) as raw bytes.
FirmwareImage LoadFirmwareImage(const std::string& path);

struct StoreListing {
  enum Result { kOk, kCannotOpen, kVersionTooLow, kFailed } result = kOk;
  std::vector<FirmwareInfo> entries;  // oldest first
  std::string error;                  // kFailed: the exception's text
};
// Opens the link when it is closed, checks the firmware version, lists the store and closes the link.
// Never throws.
StoreListing ReadFirmwareStore(zk::ZEMRIKTool& tool);

// The dialog as an add sees it. Calls come from the adding thread; implementations post to the UI thread.
class FirmwareAddHost {
 public:
  virtual ~FirmwareAddHost() = default;
  // A warning box (caption "Tip") with string textId; detail fills its %s.
  virtual void Box(unsigned textId, const std::string& detail = "") = 0;
  // A line of the main window's operation log.
  virtual void Log(const std::string& line, bool red) = 0;
  virtual void Progress(int percent) = 0;
  // The list again, after a successful add (may use the programmer; the add waits for it).
  virtual void Refresh() = 0;
  // Seconds since 1970.
  virtual std::uint32_t Now();
};

// One file into the store (chip: the chip chosen in the dialog, used for plain files). The link is opened
// when needed and closed at the end. An add that fails after the image was created deletes it again, so the
// store never keeps a half-made entry. True when the file was added. Never throws.
bool AddFirmwareFile(zk::ZEMRIKTool& tool, const std::string& path, std::uint32_t userCode, const McuPtr& chip,
                     FirmwareAddHost& host);
