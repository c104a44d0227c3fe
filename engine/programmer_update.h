#pragma once
// The programmer's firmware update, below the window: the update manifest, the checks of an image (MD5 of a
// downloaded one, size and marker word of a local one), the private folder of the working files, the
// USB identity check, and the two roads of the update itself:
// - a COM port: the programmer's microcontroller waits in its ROM bootloader; the image is written through
//   the UART bootloader client at 115200 baud, 8E1, from flash address 0x08000000, then read back;
// - USB: the programmer's firmware is switched into its upgrade mode (it leaves the bus and comes back),
//   and the image from offset 0x5800 on is written with the upgrade commands from 0x08005800.
// The roads report through FirmwareUpdateView and never wait for the window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/progress.h"
#include "device/version_number.h"
#include "platform/clock.h"

struct FirmwareRelease {
  std::wstring ver;   // version text
  std::string path;   // server path of the image
  std::wstring hash;  // MD5 of the image, 32 lower-case hex digits
};

namespace fw_update {
inline constexpr unsigned kBootBaud = 115200;
inline constexpr std::uint32_t kComFlashBase = 0x08000000;
inline constexpr std::uint32_t kUsbFlashBase = 0x08005800;
inline constexpr std::size_t kUsbImageOffset = 0x5800;  // the part of an image the USB road writes starts here
inline constexpr std::size_t kUsbMinImage = 0x6000;
inline constexpr std::uint32_t kImageMarker = 0xAA55AA55;  // little-endian word at kUsbImageOffset
inline constexpr std::size_t kComPiece = 128;
inline constexpr std::size_t kUsbStep = 2048;
inline constexpr int kFindTries = 6;
inline constexpr unsigned kFindPauseMs = 3000;
inline constexpr char kComManifest[] = "/ZemrikTool/fw.xml";
inline constexpr char kManifestFile[] = "fw_xml";
inline constexpr char kImageFile[] = "fw_data";

}  // namespace fw_update

// The first element is the root, whatever its name; the release is the first firmwares/item whose ver equals
// latest's ver exactly. False when there is none or the file cannot be read.
bool ReadFirmwareManifest(const std::string& path, FirmwareRelease& release);
bool ParseFirmwareManifest(std::string_view xml, FirmwareRelease& release);
// The file's bytes; empty when it cannot be opened.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
// True when a ROM bootloader answers on COM port (opened and closed again).
bool ProbeBootloader(int port);

// Text a device reported, fit to stand in a server path: [A-Za-z0-9_.-]{1,32} without "..".
bool IsSafePathText(const std::string& text);
// The USB road's manifest for the ver_type the programmer reports; nullopt when a vendor text is needed and
// is not fit for a path.
std::optional<std::string> UsbManifestPath(std::uint8_t verType, const std::string& vendorText);
// The version as the dialog shows it: "v" + ver, on the COM road only the part after the last '/'.
std::wstring ShownReleaseVersion(const std::wstring& ver, bool comRoad);
// Decimal serial number text as 32 bits: std::invalid_argument without digits, std::out_of_range above 32 bits.
std::uint32_t ParseSerialNumber(const std::string& text);
// True when the file's MD5 equals hash exactly; a hash that is not 32 lower-case hex digits never matches.
bool ImageHashMatches(const std::string& file, const std::wstring& hash);
// A local image the USB road accepts: longer than 0x6000 bytes with the marker word at 0x5800.
bool IsValidUsbImage(const std::vector<std::uint8_t>& image);

// A private folder (mode 0700) for the working files; removed with everything in it by the destructor.
class WorkFolder {
 public:
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }
  void Remove(const char* name) const;

 private:
  std::string path_;
};

// What the USB check learnt from the programmer.
struct UsbIdentity {
  bool found = false;   // a programmer is plugged in
  bool opened = false;  // its link opened
  std::wstring serialShown;   // "SN: %08X"
  std::wstring versionShown;  // "v" + version text; empty unless in application mode
  VersionNumber device;       // 0.0.0.0 unless in application mode
  std::uint8_t verType = 0;
  std::string vendorText;
};
// Finds the first programmer and reads its identity (device and parse errors are thrown).
UsbIdentity QueryProgrammerOverUsb();

class FirmwareUpdateView {
 public:
  virtual ~FirmwareUpdateView() = default;
  virtual void Begin() = 0;  // buttons disabled, progress 0
  virtual void End() = 0;    // buttons restored
  virtual void SetStatus(unsigned textId) = 0;
  virtual void SetProgress(int percent) = 0;
  // A box titled "Tip" with an OK button; shown without the road waiting for it.
  virtual void Message(const std::wstring& text) = 0;
  // The main dialog's serial receive dispatcher stops writing into the dialog.
  virtual void ClearToolQuery() = 0;
  virtual platform::Clock& Clock() { return platform::RealClock(); }
};

struct FirmwareUpdateJob {
  bool usb = false;
  int portNumber = -1;     // COM road
  std::string localImage;  // empty: the release's image from the server
  FirmwareRelease release;
};

void UpdateOverComPort(const FirmwareUpdateJob& job, FirmwareUpdateView& view);
// The download fills the first fifth of the USB road's progress.
void UsbUpdateDownloadProgress(FirmwareUpdateView& view, int percent);
void UpdateOverUsb(const FirmwareUpdateJob& job, FirmwareUpdateView& view);
// The road the job names; nothing escapes.
void RunFirmwareUpdate(const FirmwareUpdateJob& job, FirmwareUpdateView& view);
