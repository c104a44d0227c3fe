/*
 * Loads firmware files, adds them to the programmer's store and lists that store. An add settles
 * what it can from the file alone (image, chip, size, name) before it opens the link; then come
 * the version and serial checks, the upload, and the key and write limit. Once the upload has
 * succeeded, a failure before the entry is complete deletes it again. Listing and adding both
 * catch standard exceptions and report them as a result or a box. Both close the link when done,
 * even if it was open on entry.
 */
#include "engine/firmware_store.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>
#include <stdexcept>

#include "device/version_number.h"
#include "engine/intel_hex.h"
#include "engine/mcu_catalogue.h"
#include "engine/online_program.h"
#include "engine/program_file_io.h"
#include "engine/raw_file_program.h"
#include "platform/debug.h"
#include "platform/strings.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

std::string Text(unsigned id) { return platform::WideToUtf8(platform::LoadResString(id)); }

std::string Lower4(const std::string& path) {
  // A shorter path is taken whole. Only A to Z are lowered, so the locale has no influence.
  std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
  for (char& c : tail) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail;
}

// The bytes of a regular file of at most limit bytes; empty otherwise (a FIFO or a device is never opened).
std::string ReadBoundedFile(const std::string& path, std::size_t limit) {
  std::optional<std::string> bytes = ReadWholeFile(path, limit);
  // A refused file and an empty one look the same to the caller, which treats both as having no
  // image.
  return bytes ? std::move(*bytes) : std::string();
}

void CloseLink(zk::ZEMRIKTool& tool) {
  if (tool.link && tool.link->IsOpen()) tool.link->Close();
}

// An open link is reused; Open is called only when there is none.
bool OpenLink(zk::ZEMRIKTool& tool) { return (tool.link && tool.link->IsOpen()) || tool.Open(); }

void DeleteBestEffort(zk::ZEMRIKTool& tool, const std::string& name) {
  // Also called from the exception handler of AddFirmwareFile, so a standard exception must not
  // escape here and hide the first error.
  try {
    tool.DeleteFirmware(name);
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("firmware store: delete after a failed add: ") + e.what() + "\n");
  }
}

// Steps after the upload: key and write limit of an encrypted file. False (after its box) when one fails.
bool DescribeEncrypted(zk::ZEMRIKTool& tool, const std::string& name, const ProgramFileInfo& info,
                       FirmwareAddHost& host) {
  if (!tool.SetFirmwareKey(name, zk::Bytes(info.key.begin(), info.key.end()))) {
    host.Box(kTextSetInfoFailed);
    return false;
  }
  WriteLimitInfo limit;
  if (!tool.GetWriteLimit(limit, info.file_id)) {
    host.Box(kTextGetInfoFailed);
    return false;
  }
  char line[128];
  std::snprintf(line, sizeof line, "zkb.file_id=0x%08X zkb.write_num_max = %d\n", info.file_id,
                int(info.write_num_max));
  platform::DebugOutput(line);
  // The limit is written only when the record read back belongs to another file id. Adding a file
  // whose id the programmer already holds therefore leaves that record alone.
  if (limit.fileId != info.file_id && !tool.SetWriteLimit(info.file_id, info.write_num_max)) {
    host.Box(kTextSetInfoFailed);
    return false;
  }
  return true;
}

}  // namespace

std::uint32_t FirmwareAddHost::Now() { return std::uint32_t(std::time(nullptr)); }

bool FirmwareStoreVersionAccepted(const std::string& versionText) {
  try {
    // Only a lower version is refused, so an equal one passes.
    return !IsVersionLower(ParseVersionNumber(versionText), kFirmwareStoreVersion);
  } catch (const std::exception&) {
    return false;
  }
}

std::string FirmwareNameOfPath(const std::string& path) {
  // Both separators count on every platform, and only the last extension goes: "dir\fw.v2.hex"
  // gives "fw.v2". A file called ".bin" gives an empty name, which AddFirmwareFile refuses.
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

bool IsFirmwareFilePath(const std::string& path) {
  const std::string tail = Lower4(path);
  return tail == ".hex" || tail == ".bin" || tail == ".zkb" || tail == ".zkp";
}

bool ParseUserCode(const std::string& text, std::uint32_t& code) {
  if (text.empty()) {
    code = 0;
    return true;
  }
  return ParseWriterId(text, code);  // the same rule: unsigned decimal, 32 bits
}

std::uint32_t FirmwareVerifyCode(const std::vector<std::uint8_t>& image, std::uint32_t flashSize) {
  // For a flash of 4 bytes and the image 01 02 the sum starts at 9, adds 1 and 2, then 0xFF twice,
  // and ends at 522. Image bytes beyond flashSize are not counted.
  std::uint32_t sum = 2 * flashSize + 1;
  for (std::uint32_t i = 0; i < flashSize; ++i) sum += i < image.size() ? image[i] : 0xFF;
  return sum;
}

std::string FormatAddTime(std::uint32_t secondsSince1970) {
  const std::time_t t = std::time_t(secondsSince1970);
  std::tm tm{};
  // localtime_r fills the caller's own struct, so threads do not share a static buffer.
  localtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d-%d-%d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

FirmwareImage LoadFirmwareImage(const std::string& path) {
  FirmwareImage out;
  const std::string tail = path.size() < 5 ? "" : Lower4(path);
  if (tail == ".hex") {
    std::istringstream in(ReadBoundedFile(path, kMaxHexFileText));
    out.image = IntelHexStreamReader(in);
  } else if (tail == ".zkb" || tail == ".zkp") {
    // On failure image stays empty and encrypted stays false, though info may be partly filled.
    // Callers must look at those two before using info.
    if (ReadEncryptedProgramFile(path, out.info)) {
      out.image = out.info.body;
      out.encrypted = true;
    }
  } else {
    const std::string bytes = ReadBoundedFile(path, kMaxRawFileSize);
    out.image.assign(bytes.begin(), bytes.end());
  }
  return out;
}

StoreListing ReadFirmwareStore(zk::ZEMRIKTool& tool) {
  StoreListing out;
  try {
    if (!OpenLink(tool)) {
      out.result = StoreListing::kCannotOpen;
      return out;
    }
    if (!FirmwareStoreVersionAccepted(tool.GetVersionText())) {
      out.result = StoreListing::kVersionTooLow;
      CloseLink(tool);
      return out;
    }
    out.entries = tool.ListFirmware();
    // Stable, so entries with the same add time keep the order in which the programmer listed
    // them.
    std::stable_sort(out.entries.begin(), out.entries.end(),
                     [](const FirmwareInfo& a, const FirmwareInfo& b) { return a.addTime < b.addTime; });
  } catch (const std::exception& e) {
    out.result = StoreListing::kFailed;
    out.error = e.what();
    // A failed listing must not show entries, even if the exception came after some were received.
    out.entries.clear();
  }
  // Closing can throw as well; that is swallowed so the result found above stands.
  try {
    CloseLink(tool);
  } catch (const std::exception&) {
  }
  return out;
}

bool AddFirmwareFile(zk::ZEMRIKTool& tool, const std::string& path, std::uint32_t userCode, const McuPtr& chosen,
                     FirmwareAddHost& host) {
  // Non-empty only while an uploaded entry is still incomplete; the handler at the end uses it to
  // decide whether to delete.
  std::string created;  // the stored name once the upload succeeded
  try {
    FirmwareImage file = LoadFirmwareImage(path);
    if (file.image.empty()) {
      host.Box(kTextInvalidFirmware);
      return false;
    }
    McuPtr chip = chosen;
    std::uint32_t fileId = 0;
    if (file.encrypted) {
      // An encrypted file names its own chip, which replaces the one chosen in the dialog. A plain
      // file depends on that choice and is refused without one.
      chip = FindMcuByModel(file.info.model1);
      if (!chip) {
        host.Box(kTextInvalidEncryptedFile);
        return false;
      }
      fileId = file.info.file_id;
    }
    if (!chip) {
      host.Box(kTextInvalidFirmware);
      return false;
    }
    // Must come before the verify code, which would silently leave out bytes beyond the flash.
    if (file.image.size() > chip->flashSize) {
      host.Box(kTextTooLarge);
      return false;
    }
    const std::uint32_t verifyCode = FirmwareVerifyCode(file.image, chip->flashSize);
    // A name the programmer cannot store under (a file called ".bin") is refused before anything is sent.
    const std::string name = FirmwareNameOfPath(path);
    if (name.empty()) {
      host.Box(kTextInvalidFirmware);
      return false;
    }

    if (!OpenLink(tool)) {
      host.Box(kTextCannotOpenTool);
      return false;
    }
    if (!FirmwareStoreVersionAccepted(tool.GetVersionText())) {
      host.Box(kTextStoreVersionTooLow);
      CloseLink(tool);
      return false;
    }
    if (file.encrypted && file.info.writerIdEnabled) {
      std::uint32_t serial = 0;
      // The file is bound to one programmer by its serial number. A serial that does not parse as
      // a number counts as a mismatch.
      if (!ParseWriterId(tool.GetSerialNumber(), serial) || serial != file.info.write_id_num) {
        host.Box(kTextFileNotForTool);
        CloseLink(tool);
        return false;
      }
    }
    // The file's rolling-code start takes precedence over the user code entered in the dialog.
    if (file.encrypted && file.info.rollingEnabled) userCode = file.info.roll_code_start;

    const std::uint32_t chipCode = ChipCodeOf(*chip);
    const std::uint32_t addTime = host.Now();
    // When this returns false, created is still empty, so nothing is deleted.
    if (!tool.UploadFirmware(name, fileId, chipCode, verifyCode, chip->GetName(), userCode, addTime, file.image,
                             [&host](int percent) { host.Progress(percent); })) {
      host.Log("--> " + Text(kTextAddFailed), true);
      CloseLink(tool);
      return false;
    }
    // From here on an exception makes the handler below delete the entry.
    created = name;
    if (file.encrypted && !DescribeEncrypted(tool, name, file.info, host)) {
      DeleteBestEffort(tool, name);
      CloseLink(tool);
      return false;
    }
    try {
      // Only std::invalid_argument is tolerated here. Another standard exception reaches the outer
      // handler, which deletes the entry because created is still set.
      tool.SetFirmwareTargetName(name, chip->GetInternalName());
      tool.SetActiveFirmware(name);
    } catch (const std::invalid_argument& e) {
      // Their results are not checked: the image is complete without them.
      platform::DebugOutput(std::string("firmware store: ") + e.what() + "\n");
    }
    // Cleared before the host is called: the entry is complete, and an exception from Refresh, Log
    // or closing must not delete it.
    created.clear();
    host.Refresh();
    host.Log("--> " + Text(kTextFirmwareAdded), false);
    // Closed after Refresh, which may use the programmer; CloseLink does nothing if the link is
    // closed already.
    CloseLink(tool);
    return true;
  } catch (const std::exception& e) {
    // The delete needs the link, so it comes before the close.
    if (!created.empty()) DeleteBestEffort(tool, created);
    try {
      CloseLink(tool);
    } catch (const std::exception&) {
    }
    host.Box(kTextAddError, e.what());
    return false;
  }
}
