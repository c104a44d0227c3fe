/*
 * Finds a firmware release in an update manifest, gets and checks its image, and flashes it into
 * the programmer over a COM port or over USB. RunFirmwareUpdate picks the road; both take either
 * the local image or a download held in a temporary WorkFolder, then write it piece by piece and
 * read it back for comparison. The image is in memory before the device is touched, so a failed
 * download or load leaves the programmer as it was. Failures reach the user through the view, and
 * the roads use early returns inside a lambda so that the closing calls on the view still run.
 */
#include "engine/programmer_update.h"

#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "device/common_helpers.h"
#include "device/ftp_download.h"
#include "device/md5.h"
#include "device/zemrik_tool_upgrade_intf.h"
#include "device/zemrik_update_intf.h"
#include "platform/text.h"
#include "res/string_ids.h"

using namespace fw_update;

namespace {

// The same limit stands as {1,32} in the regex of IsSafePathText; change both together.
constexpr std::size_t kMaxPathText = 32;
constexpr std::size_t kMaxManifest = 1024 * 1024;  // a larger file is no manifest

std::wstring Say(unsigned id) { return LoadCString(id); }

// The string-table text id with its "%s" replaced by detail.
std::wstring TextWith(unsigned id, const std::string& detail) {
  // Only the first "%s" is replaced, and by plain text insertion, so percent signs inside detail
  // stay literal. A text without "%s" comes back unchanged and detail is dropped.
  std::wstring format = LoadCString(id);
  const auto at = format.find(L"%s");
  if (at != std::wstring::npos) format.replace(at, 2, platform::Utf8ToWide(detail));
  return format;
}

// The caller must make sure that at + 3 is inside b. Each byte is widened to 32 bits before its
// shift, so a top byte of 0x80 or more cannot overflow a signed int. The bytes 01 02 03 04 give
// 0x04030201.
std::uint32_t LeWord(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Maps a phase's own progress onto its share of the bar: half of the USB write phase (from 20,
// span 50) gives 45. The product is formed in 64 bits so that large sizes do not overflow, and a
// size of 0 counts as finished instead of dividing by zero.
int Percent(std::uint64_t done, std::uint64_t size, int from, int span) {
  return size == 0 ? from + span : from + int(done * std::uint64_t(span) / size);
}

// The release's image from the server, checked: the bytes, or empty after the failure's box.
std::vector<std::uint8_t> DownloadImage(const FirmwareRelease& release, const WorkFolder& work,
                                        const ProgressCallback& progress, FirmwareUpdateView& view) {
  const std::string file = work.File(kImageFile);
  // Any earlier file goes first, so that the exists() test below can only be met by what this
  // download wrote.
  work.Remove(kImageFile);
  if (!work.ok() || !DownloadFileFromServer(release.path, file, progress) || !std::filesystem::exists(file)) {
    view.Message(Say(kTextFwDownloadFailed));
    return {};
  }
  // The hash is checked on the file before its bytes are loaded; a mismatch leaves the file to the
  // WorkFolder's destructor.
  if (!ImageHashMatches(file, release.hash)) {
    view.Message(Say(kTextFwHashWrong));
    return {};
  }
  auto image = ReadWholeFile(file);
  work.Remove(kImageFile);
  // Callers take an empty vector as "already reported", so an empty file needs its box here too.
  if (image.empty()) view.Message(Say(kTextFwDownloadFailed));
  return image;
}

}  // namespace

// The item is matched by text, not by version value: a latest of "1.2" does not find an item
// "1.2.0". release is written only on success. The attribute pointers belong to doc, so their text
// is copied before doc goes away. A missing path or hash becomes an empty string, and an empty
// hash is later refused by ImageHashMatches.
bool ParseFirmwareManifest(std::string_view xml, FirmwareRelease& release) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (!root) return false;
  const tinyxml2::XMLElement* latest = root->FirstChildElement("latest");
  const char* latestVer = latest ? latest->Attribute("ver") : nullptr;
  const tinyxml2::XMLElement* firmwares = root->FirstChildElement("firmwares");
  if (!latestVer || !firmwares) return false;
  for (const auto* item = firmwares->FirstChildElement("item"); item; item = item->NextSiblingElement("item")) {
    const char* ver = item->Attribute("ver");
    if (!ver || std::string(ver) != latestVer) continue;
    const char* p = item->Attribute("path");
    const char* h = item->Attribute("hash");
    release.ver = platform::Utf8ToWide(ver);
    release.path = p ? p : "";
    release.hash = platform::Utf8ToWide(h ? h : "");
    return true;
  }
  return false;
}

bool ReadFirmwareManifest(const std::string& path, FirmwareRelease& release) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  // An empty vector stands for both an unreadable and an empty file; neither can hold a manifest.
  if (bytes.empty() || bytes.size() > kMaxManifest) return false;
  return ParseFirmwareManifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), release);
}

// An existing but empty file gives the same result as one that cannot be opened, so callers treat
// empty as failure.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ProbeBootloader(int port) {
  ZemrikUpdateIntf intf;
  // The result is kept before Close, which runs whether or not the bootloader answered.
  const int r = intf.Open(port, kBootBaud);
  intf.Close();
  return r == kBootOk;
}

bool IsSafePathText(const std::string& text) {
  static const std::regex kAllowed("[A-Za-z0-9_.-]{1,32}");
  // The length is tested first, so the regex never runs on a long text. The pattern alone would
  // let "a..b" through because dots are allowed; the last test refuses it, while "v1.2" passes.
  return text.size() <= kMaxPathText && std::regex_match(text, kAllowed) && text.find("..") == std::string::npos;
}

std::optional<std::string> UsbManifestPath(std::uint8_t verType, const std::string& vendorText) {
  // The vendor text enters the path only for type 3, so only there can an unfit text end in
  // nullopt. Unlisted types fall back to the general manifest.
  switch (verType) {
    case 1:
      return "/ZEMRIKToolTFT/v2/fw_no_logo.xml";
    case 2:
      return "/ZEMRIKToolTFT/v2/fw_no_logo_no_model.xml";
    case 3:
      if (!IsSafePathText(vendorText)) return std::nullopt;
      return "/Custom/" + vendorText + "/ZEMRIKToolTFT/fw.xml";
    default:
      return "/ZEMRIKToolTFT/v2/fw.xml";
  }
}

// On the COM road "a/b/1.2" is shown as "v1.2"; a version without a slash is shown whole.
std::wstring ShownReleaseVersion(const std::wstring& ver, bool comRoad) {
  if (!comRoad) return L"v" + ver;
  const auto slash = ver.rfind(L'/');
  return L"v" + (slash == std::wstring::npos ? ver : ver.substr(slash + 1));
}

std::uint32_t ParseSerialNumber(const std::string& text) {
  const unsigned long long v = std::stoull(text, nullptr, 10);
  // stoull accepts a minus sign and wraps the value round: "-18446744073709551615" would come out
  // as 1 and pass the range test, hence the search for '-'. Text too large even for 64 bits
  // already makes stoull throw out_of_range.
  if (v > 0xFFFFFFFFull || text.find('-') != std::string::npos) {
    throw std::out_of_range("serial number out of range");
  }
  return std::uint32_t(v);
}

bool ImageHashMatches(const std::string& file, const std::wstring& hash) {
  static const std::wregex kDigest(L"[0-9a-f]{32}");
  // A malformed or empty hash is refused before the file is read, so it can never equal whatever
  // Md5OfFile returns for an unreadable file.
  if (!std::regex_match(hash, kDigest)) return false;
  return Md5OfFile(file) == platform::WideToUtf8(hash);
}

bool IsValidUsbImage(const std::vector<std::uint8_t>& image) {
  // The size test must come first: it guarantees that the four marker bytes at 0x5800 to 0x5803
  // exist when LeWord reads them.
  return image.size() > kUsbMinImage && LeWord(image, kUsbImageOffset) == kImageMarker;
}

WorkFolder::WorkFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X's in pattern itself, so path_ is taken
  // from it afterwards; on failure path_ stays empty and ok() is false.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/flashdesk-fw-XXXXXX";
  if (::mkdtemp(pattern.data())) path_ = pattern;  // mkdtemp makes it 0700
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  // The error_code overload keeps file system errors from being thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void WorkFolder::Remove(const char* name) const {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(File(name), ec);
}

// Returns early with whatever is known so far: found without opened means a programmer is there
// but its link would not open. The version is queried and parsed only in application mode; in
// other modes versionShown stays empty.
UsbIdentity QueryProgrammerOverUsb() {
  UsbIdentity id;
  auto intf = zk::FindFirstUpgradeIntf();
  if (!intf) return id;
  id.found = true;
  if (!intf->link->Open()) return id;
  id.opened = true;
  char sn[32];
  // The device gives its serial in decimal while the dialog shows eight hex digits: "305419896"
  // becomes "SN: 12345678".
  std::snprintf(sn, sizeof sn, "SN: %08X", unsigned(ParseSerialNumber(intf->GetSerialNumber())));
  id.serialShown = platform::Utf8ToWide(sn);
  if (intf->GetMode() == zk::kModeApplication) {
    const std::string text = intf->QueryVersionText();
    id.device = ParseVersionNumber(text);
    id.verType = intf->GetVersionType(id.vendorText);
    id.versionShown = L"v" + platform::Utf8ToWide(text);
  } else {
    id.verType = intf->GetVersionType(id.vendorText);
  }
  intf->link->Close();
  return id;
}

// Any return inside the lambda leads to the closing steps after it, which is why boot is declared
// outside. An exception would skip them and is handled by RunFirmwareUpdate.
void UpdateOverComPort(const FirmwareUpdateJob& job, FirmwareUpdateView& view) {
  view.ClearToolQuery();
  view.Begin();
  ZemrikUpdateIntf boot;
  [&] {
    std::vector<std::uint8_t> image;
    if (job.localImage.empty()) {
      // The folder lives only for this block, so the working files are gone before the port is
      // opened.
      WorkFolder work;
      image = DownloadImage(job.release, work, nullptr, view);
      if (image.empty()) return;
    } else {
      image = ReadWholeFile(job.localImage);
      if (image.empty()) {
        view.Message(Say(kTextFwLoadFailed));
        return;
      }
    }
    if (boot.Open(job.portNumber, kBootBaud) != kBootOk) {
      view.Message(Say(kTextFwNoUpgradeMode));
      return;
    }
    static const std::uint8_t kExtended[2] = {0xFF, 0xFF};
    static const std::uint8_t kPlain[1] = {0xFF};
    // The payload's length must fit the erase command the bootloader reports: two bytes for the
    // extended one, one byte for any other.
    const bool erased = boot.EraseCommand() == bootloader::kCmdExtendedErase ? boot.SendErase(kExtended, 2)
                                                                             : boot.SendErase(kPlain, 1);
    if (!erased) {
      view.SetStatus(kTextFwFailed);
      return;
    }
    view.SetStatus(kTextFwUpdating);
    view.SetProgress(0);
    const std::size_t size = image.size();
    // An image of 300 bytes goes out as 128, 128 and 44 bytes to 0x08000000, 0x08000080 and
    // 0x08000100, and the bar shows 29, 59 and 70.
    for (std::size_t at = 0; at < size; at += kComPiece) {
      const std::size_t n = std::min(kComPiece, size - at);
      if (boot.WriteMemory(kComFlashBase + std::uint32_t(at), image.data() + at, n) != kBootOk) {
        view.SetStatus(kTextFwFailed);
        return;
      }
      view.SetProgress(Percent(at + n, size, 0, 70));
    }
    view.SetStatus(kTextVerifying);
    std::uint8_t back[kComPiece];
    for (std::size_t at = 0; at < size; at += kComPiece) {
      const std::size_t n = std::min(kComPiece, size - at);
      // A whole piece is read each time, which back has room for, but only the n bytes that belong
      // to the image are compared. In the 300-byte case the last round reads 128 bytes and
      // compares 44.
      if (boot.ReadMemory(kComFlashBase + std::uint32_t(at), back, kComPiece) != kBootOk ||
          !std::equal(back, back + n, image.begin() + std::ptrdiff_t(at))) {
        view.SetStatus(kTextFwFailed);
        return;
      }
      view.SetProgress(Percent(at + n, size, 70, 30));
    }
    view.SetStatus(kTextFwSuccess);
    view.Message(Say(kTextFwReplug));
  }();
  view.ClearToolQuery();
  boot.Close();
  view.End();
}

// A finished download gives 20, the value from which the write phase continues.
void UsbUpdateDownloadProgress(FirmwareUpdateView& view, int percent) { view.SetProgress(percent * 20 / 100); }

void UpdateOverUsb(const FirmwareUpdateJob& job, FirmwareUpdateView& view) {
  view.Begin();
  view.SetProgress(0);
  // The handler sits inside this function, so ClearToolQuery and End run after success, an early
  // return and a std::exception alike.
  try {
    [&] {
      std::vector<std::uint8_t> image;
      if (job.localImage.empty()) {
        ParseVersionNumber(platform::WideToUtf8(job.release.ver));  // a malformed version ends the update
        view.SetStatus(kTextFwDownloading);
        WorkFolder work;
        image = DownloadImage(job.release, work, [&view](int p) { UsbUpdateDownloadProgress(view, p); }, view);
        if (image.empty()) return;
      } else {
        view.SetStatus(kTextFwLoading);
        image = ReadWholeFile(job.localImage);
        if (!IsValidUsbImage(image)) {
          view.Message(Say(kTextFwInvalid));
          return;
        }
      }
      auto intf = zk::FindFirstUpgradeIntf();
      if (!intf) {
        view.Message(Say(kTextFwToolNotFound));
        return;
      }
      if (!intf->link->Open()) {
        view.Message(Say(kTextFwCannotOpen));
        return;
      }
      // The serial is the key for finding the device again after its restart, so it must be read
      // before the mode switch drops this interface.
      const std::string serial = intf->GetSerialNumber();
      if (intf->GetMode() != zk::kModeUpgrade) {
        // The alternative serial is also asked for before the switch, in case the device does not
        // come back under the first one.
        const std::string alt = intf->QueryAltSerial();
        intf->SetMode(zk::kModeUpgrade);
        intf.reset();  // the device restarts and leaves the bus
        // Each try sleeps before it searches, giving the device time to return: at most 6 pauses
        // of 3000 ms, 18 seconds in all. The view supplies the clock, so a view can replace the
        // waiting.
        for (int i = 0; i < kFindTries && !intf; ++i) {
          view.Clock().SleepMs(kFindPauseMs);
          intf = zk::FindUpgradeIntfBySerial(serial);
          if (!intf && !alt.empty()) intf = zk::FindUpgradeIntfBySerial(alt);
        }
        if (!intf) {
          view.Message(Say(kTextFwNoBootMode));
          return;
        }
        // The interface found after the restart is a new object whose link is still closed. A
        // device that was in upgrade mode from the start keeps the link opened above.
        if (!intf->link->Open()) {
          view.Message(Say(kTextFwCannotOpen));
          return;
        }
      }
      // A downloaded image has not been through IsValidUsbImage; this bound keeps the start of the
      // copy below inside the vector.
      if (image.size() < kUsbMinImage) {
        view.Message(Say(kTextFwInvalid));
        return;
      }
      // Offset 0x5800 of the image belongs at 0x08005800, so part starts at kUsbFlashBase and the
      // bytes before it are not written. The smallest image, 0x6000 bytes, leaves 0x800, exactly
      // one step of 2048.
      const std::vector<std::uint8_t> part(image.begin() + kUsbImageOffset, image.end());
      view.SetStatus(kTextFwUpdating);
      for (std::size_t at = 0; at < part.size(); at += kUsbStep) {
        const std::size_t n = std::min(kUsbStep, part.size() - at);
        const auto address = kUsbFlashBase + std::uint32_t(at);
        // Each page is erased right before it is written, so a failure leaves the later pages
        // untouched.
        if (!intf->ErasePage(address)) {
          view.Message(Say(kTextFwEraseFailed));
          return;
        }
        if (!intf->WriteMemory(address, std::vector<std::uint8_t>(part.begin() + at, part.begin() + at + n))) {
          view.Message(Say(kTextFwWriteFailed));
          return;
        }
        view.SetProgress(Percent(at + n, part.size(), 20, 50));
      }
      view.SetStatus(kTextVerifying);
      for (std::size_t at = 0; at < part.size(); at += kUsbStep) {
        const std::size_t n = std::min(kUsbStep, part.size() - at);
        const auto back = intf->ReadMemory(kUsbFlashBase + std::uint32_t(at), std::uint32_t(n));
        // The length test comes first because a short answer would make std::equal read past the
        // end of back.
        if (back.size() < n || !std::equal(back.begin(), back.begin() + n, part.begin() + at)) {
          view.Message(Say(kTextVerifyFailed));
          return;
        }
        view.SetProgress(Percent(at + n, part.size(), 70, 30));
      }
      // The switch back comes only after every byte compared equal. The failure returns above do
      // not make it, and a later run that finds the device in upgrade mode skips the restart.
      intf->SetMode(zk::kModeApplication);
      view.SetStatus(kTextFwSuccess);
    }();
  } catch (const std::exception& e) {
    view.Message(TextWith(kTextFwFailedError, e.what()));
  }
  view.ClearToolQuery();
  view.End();
}

void RunFirmwareUpdate(const FirmwareUpdateJob& job, FirmwareUpdateView& view) {
  if (job.usb) {
    UpdateOverUsb(job, view);
    return;
  }
  // UpdateOverUsb catches its own exceptions, so only the COM road needs a handler here. End is
  // called in it because an exception would have skipped the road's own call.
  try {
    UpdateOverComPort(job, view);
  } catch (const std::exception& e) {  // nothing on this road throws; the worker must end anyway
    view.Message(TextWith(kTextFwFailedError, e.what()));
    view.End();
  }
}
