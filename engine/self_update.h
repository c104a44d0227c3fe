#pragma once
// The program's own update from the update server: the manifest, the version check, the download with its MD5
// check, the swap of the program file with its ".old" copy and the start of the new program. Nothing here shows
// a window: the caller asks the question and shows each outcome. Runs on the caller's thread.
#include <functional>
#include <string>
#include <vector>

#include "device/progress.h"
#include "device/version_number.h"

// Remote path of the manifest, relative to the login folder of the update server.
inline constexpr char kToolManifestPath[] = "ZEMRIKToolTFT/tool.xml";
// The name the running program is renamed to in its folder; the next start removes it.
inline constexpr char kOldProgramName[] = "ZEMRIK_TOOL.exe.old";
// Suffix of the downloaded program until it replaces the running one.
inline constexpr char kNewProgramSuffix[] = ".new";

// The release of the manifest's latest version.
struct ToolRelease {
  std::string version;  // as the manifest writes it
  std::string path;     // remote path of the program file
  std::string hash;     // MD5 as the manifest writes it
};

// UTF-8 XML: the first element's child latest/@ver, then the first apps/item whose @ver equals it byte for
// byte. false on a parse error, without latest or apps, or without such an item.
bool ParseToolManifest(const std::string& text, ToolRelease& release);

// The part of a release path after its last '/' (the whole path without one).
std::string ReleaseFileName(const std::string& path);
// A name that stays a plain file in the program folder: 1 to 128 of [A-Za-z0-9_.+-], not starting with '.',
// and not the name of the left-over old program.
bool IsSafeReleaseFileName(const std::string& name);
// Exactly 32 hex digits, either case.
bool IsMd5Text(const std::string& hash);
// An ELF executable (or position-independent executable) for the machine this program was built for.
bool IsExecutableForThisMachine(const std::string& path);

struct ToolUpdateCheck {
  enum class Status {
    kOwnVersionUnknown,  // the own version is 0.0.0.0
    kNoRelease,          // nothing downloaded, or no release for the latest version
    kBadVersion,         // the release's version text does not parse (error holds the parse error's text)
    kUpToDate,           // the own version is not older than the release
    kBadRelease,         // a newer release whose hash or file name is not acceptable: refused
    kAvailable,          // a newer release to offer
  };
  Status status = Status::kNoRelease;
  ToolRelease release;
  std::string error;
};

// Reads the manifest from the update server (DownloadToMemory when empty) and decides what to offer.
using ManifestReader = std::function<std::vector<std::uint8_t>(const std::string& remotePath)>;
ToolUpdateCheck CheckForToolUpdate(const VersionNumber& own, const ManifestReader& read = {});

enum class ToolInstallResult {
  kStarted,         // the new program runs; the caller ends this one (exit code 0)
  kDownloadFailed,  // the download did not complete
  kHashMismatch,    // the downloaded file's MD5 differs (the download is removed)
  kNotExecutable,   // the downloaded file is no executable for this machine (the download is removed)
  kSwapFailed,      // a rename failed; the running program is back at its path
  kStartFailed,     // the new program did not start; the running program is back at its path
};

// Downloads release.path to <name>.new beside programPath (the running program) with progress, checks its MD5
// and that it is an executable for this machine, renames programPath to kOldProgramName and <name>.new to
// <name> in that folder, and starts <name> (platform::StartProcess, no arguments). A <name> other than the
// program's own that already exists in the folder is refused (kSwapFailed) before any download. Any failure
// after the first rename puts the running program back; any failure after the download removes the download.
// release must have passed CheckForToolUpdate.
ToolInstallResult InstallToolUpdate(const ToolRelease& release, const std::string& programPath,
                                    const ProgressCallback& progress);
