/*
 * Looks up the newest release of this program and, on request, replaces the running program with
 * it. CheckForToolUpdate reads the manifest, compares versions and judges the hash and file name;
 * InstallToolUpdate downloads the file beside the program, verifies it, swaps it in by renaming
 * and starts it. Until the renames the installed program is untouched, and a failed swap or start
 * tries to put it back. The caller learns the outcome from a status or result value.
 */
#include "engine/self_update.h"

#include <elf.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

#include "device/common_helpers.h"
#include "device/ftp_download.h"
#include "device/md5.h"
#include "platform/services.h"

namespace {

#if defined(__x86_64__)
// The machine this program was built for, in ELF terms; a downloaded file must carry the same
// value. A target without a branch here stops the build.
constexpr std::uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kThisMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kThisMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kThisMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t kThisMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr std::uint16_t kThisMachine = EM_S390;
#else
#error "unknown machine: add its ELF e_machine value"
#endif

#if UINTPTR_MAX > 0xFFFFFFFFu
using ElfHeader = Elf64_Ehdr;
// ElfHeader and this value must change together: the 32-bit and 64-bit headers differ in layout,
// and the class byte tells which one a file uses.
constexpr unsigned char kThisClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
constexpr unsigned char kThisClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kThisByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kThisByteOrder = ELFDATA2MSB;
#endif

constexpr std::size_t kMaxReleaseNameLength = 128;

// Plain ASCII ranges, independent of the locale. Slashes, spaces and bytes from 0x80 up are
// refused.
bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

// Upper case is accepted too, which is why InstallToolUpdate lowers the hash before comparing it.
bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Renames from to to; traces a failure.
bool Rename(const std::string& from, const std::string& to) {
  // On POSIX systems rename replaces an existing file at the new name in one step, so a program
  // left over from an earlier update does not block the next one.
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  DebugPrintf("self-update: renaming %s to %s failed: %s\n", from.c_str(), to.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

// Takes the first item whose ver has exactly the text of latest's ver. release changes only on
// success, and missing path or hash attributes become empty strings for the later checks to
// refuse. The text is copied because the attribute pointers die with doc.
bool ParseToolManifest(const std::string& text, ToolRelease& release) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (!root) return false;
  const tinyxml2::XMLElement* latest = root->FirstChildElement("latest");
  const char* latestVersion = latest ? latest->Attribute("ver") : nullptr;
  const tinyxml2::XMLElement* apps = root->FirstChildElement("apps");
  if (!latestVersion || !apps) return false;
  for (const tinyxml2::XMLElement* item = apps->FirstChildElement("item"); item;
       item = item->NextSiblingElement("item")) {
    const char* version = item->Attribute("ver");
    if (!version || std::strcmp(version, latestVersion) != 0) continue;
    const char* path = item->Attribute("path");
    const char* hash = item->Attribute("hash");
    release.version = version;
    release.path = path ? path : "";
    release.hash = hash ? hash : "";
    return true;
  }
  return false;
}

// "a/b/tool-2" gives "tool-2"; a path ending in a slash gives an empty name, which
// IsSafeReleaseFileName refuses.
std::string ReleaseFileName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSafeReleaseFileName(const std::string& name) {
  // Refusing a leading dot rules out "." and ".." as well as hidden files.
  if (name.empty() || name.size() > kMaxReleaseNameLength || name[0] == '.') return false;
  // The running program is moved to this name during the swap, so a release must not claim it.
  if (name == kOldProgramName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsNameChar(static_cast<unsigned char>(c)); });
}

bool IsMd5Text(const std::string& hash) {
  return hash.size() == 32 &&
         std::all_of(hash.begin(), hash.end(), [](char c) { return IsHexDigit(static_cast<unsigned char>(c)); });
}

bool IsExecutableForThisMachine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  ElfHeader h{};
  // A file shorter than the header fails here, before any field is looked at.
  if (!in.read(reinterpret_cast<char*>(&h), sizeof h)) return false;
  // The byte order is compared before e_type and e_machine, because those fields read correctly
  // only when it matches. ET_DYN is accepted since position-independent executables carry that
  // type.
  return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == kThisClass &&
         h.e_ident[EI_DATA] == kThisByteOrder && h.e_ident[EI_VERSION] == EV_CURRENT &&
         (h.e_type == ET_EXEC || h.e_type == ET_DYN) && h.e_machine == kThisMachine;
}

ToolUpdateCheck CheckForToolUpdate(const VersionNumber& own, const ManifestReader& read) {
  ToolUpdateCheck check;
  // A default version means the program's own is not known. Nothing could be compared, so the
  // manifest is not fetched at all.
  if (own == VersionNumber{}) {
    check.status = ToolUpdateCheck::Status::kOwnVersionUnknown;
    return check;
  }
  // A reader passed by the caller takes the place of the download.
  const std::vector<std::uint8_t> bytes = read ? read(kToolManifestPath) : DownloadToMemory(kToolManifestPath, {});
  if (bytes.empty() || !ParseToolManifest(std::string(bytes.begin(), bytes.end()), check.release)) {
    check.status = ToolUpdateCheck::Status::kNoRelease;
    return check;
  }
  VersionNumber latest;
  try {
    // ParseVersionNumber throws on malformed text; the handler turns that into a status with the
    // reason in error.
    latest = ParseVersionNumber(check.release.version);
  } catch (const std::exception& e) {
    check.status = ToolUpdateCheck::Status::kBadVersion;
    check.error = e.what();
    return check;
  }
  // The version decides first: hash and file name are judged only for a newer release, so a flaw
  // in one that is not needed still ends as up to date.
  if (IsVersionNotOlder(own, latest)) {
    check.status = ToolUpdateCheck::Status::kUpToDate;
  } else if (!IsMd5Text(check.release.hash)) {
    DebugPrintf("self-update: the release has no valid MD5 hash; refused\n");
    check.status = ToolUpdateCheck::Status::kBadRelease;
  } else if (!IsSafeReleaseFileName(ReleaseFileName(check.release.path))) {
    DebugPrintf("self-update: the release's file name is not a plain file name; refused\n");
    check.status = ToolUpdateCheck::Status::kBadRelease;
  } else {
    check.status = ToolUpdateCheck::Status::kAvailable;
  }
  return check;
}

ToolInstallResult InstallToolUpdate(const ToolRelease& release, const std::string& programPath,
                                    const ProgressCallback& progress) {
  // Name and hash are tested here again, so the install does not rely on CheckForToolUpdate having
  // run.
  const std::string name = ReleaseFileName(release.path);
  // The program's own path must be known (absolute): never a file in the root or the working folder.
  if (programPath.empty() || programPath[0] != '/' || !IsSafeReleaseFileName(name) || !IsMd5Text(release.hash)) {
    return ToolInstallResult::kSwapFailed;
  }
  DebugPrintf("newAppName=%s\n", name.c_str());
  // All the names lie in the program's own folder, since rename cannot move a file between file
  // systems. For /opt/app/tool and a release tool-2 the target is /opt/app/tool-2.
  const std::string dir = ModuleDirOf(programPath);
  const std::string target = dir + "/" + name;
  const std::string downloaded = target + kNewProgramSuffix;
  const std::string old = dir + "/" + kOldProgramName;
  // A release under another name than the program's own must not replace a file that is already there.
  struct stat existing{};
  // lstat does not follow links, so even a dangling symbolic link counts as an existing file. When
  // the release has the program's own name, a file is expected there and the test is skipped.
  if (target != programPath && lstat(target.c_str(), &existing) == 0) {
    DebugPrintf("self-update: %s already exists beside the program; refused\n", target.c_str());
    return ToolInstallResult::kSwapFailed;
  }

  if (!DownloadFileFromServer(release.path, downloaded, progress)) return ToolInstallResult::kDownloadFailed;
  // From here on every failure removes the download: a file that failed a check is never kept to be run.
  auto refuse = [&downloaded](ToolInstallResult result) {
    std::remove(downloaded.c_str());
    return result;
  };
  if (Md5OfFile(downloaded) != ToLowerCopy(release.hash)) return refuse(ToolInstallResult::kHashMismatch);
  if (!IsExecutableForThisMachine(downloaded)) return refuse(ToolInstallResult::kNotExecutable);
  // Made executable while still under the download name, so the target name never holds a file
  // that cannot be run.
  if (chmod(downloaded.c_str(), 0755) != 0) return refuse(ToolInstallResult::kSwapFailed);

  // The program steps aside first, which frees the name when the release shares it. If this rename
  // fails, nothing has changed but the download, which refuse removes.
  if (!Rename(programPath, old)) return refuse(ToolInstallResult::kSwapFailed);
  if (!Rename(downloaded, target)) {
    // Puts the program back under its own name, as the new one did not take its place.
    Rename(old, programPath);
    return refuse(ToolInstallResult::kSwapFailed);
  }
  if (!platform::StartProcess(target, {})) {
    DebugPrintf("self-update: the new program did not start\n");
    // Under a different name the new file would otherwise stay behind and make the lstat test
    // refuse the next attempt.
    std::remove(target.c_str());
    Rename(old, programPath);
    return ToolInstallResult::kStartFailed;
  }
  // The previous program is still there under kOldProgramName, and this process goes on running;
  // ending it is left to the caller.
  return ToolInstallResult::kStarted;
}
